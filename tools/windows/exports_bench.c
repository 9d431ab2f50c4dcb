/* SPDX-License-Identifier: Apache-2.0 */
/* The steps a host times, through the exports alone, the same source for
 * sorvex.dll and libsorvex.so: a server's reception of a request with no
 * master key cache, a key pair generation, and a data package sealed and
 * opened at 64 and 1200 bytes. Prints one line per step:
 *   <step> <nanoseconds per operation, median of the rounds>
 * tools/windows/bench-dll.sh runs both builds and prints their ratios.
 *
 *   sorvex_exports_bench [milliseconds per round, default 100]
 */
#define _POSIX_C_SOURCE 200809L
#include "sorvex.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
/* The frequency is fetched on the first call and kept, as it is fixed while the system runs.
   Scaling is done in double: at 10 MHz, 25 ticks become 25 * 1e9 / 1e7 = 2500 ns. */
static double NowNs(void) {
    static LARGE_INTEGER frequency;
    LARGE_INTEGER now;
    if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart * 1e9 / (double)frequency.QuadPart;
}
#else
#include <time.h>
/* The monotonic clock does not jump when the system time is set, which would spoil a round. */
static double NowNs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}
#endif

/* An odd number of rounds gives the median a single middle element, index 3 of 0 to 6. */
enum { kRounds = 7, kServerKeyId = 1 };

/* Ends the program on the first failure, so a step that fails never yields a printed time. */
static void Check(uint32_t result, const char* what) {
    if (result != Sorvex_Ok) {
        fprintf(stderr, "sorvex_exports_bench: %s returned %u\n", what, (unsigned)result);
        exit(1);
    }
}

struct KeyPair {
    uint8_t Public[SORVEX_KEY_DER_MAX];
    uint8_t Private[SORVEX_KEY_DER_MAX];
    uint32_t PublicLength, PrivateLength;
};

/* Time calls its steps without arguments, so their inputs and outputs live here and must be filled
   in before the step is timed. Data and Package are sized for 1200 bytes, the largest g.Size that
   main sets. */
static struct {
    struct KeyPair Client, Server;
    uint8_t Master[SORVEX_KEY_SIZE], SessionKey[SORVEX_KEY_SIZE];
    uint8_t Request[SORVEX_REQUEST_OVERHEAD];
    uint32_t RequestLength;
    Sorvex_Session Sender, Receiver;
    uint8_t Data[1200], Package[1200 + SORVEX_DATA_OVERHEAD], Out[SORVEX_RECEIVED_BODY_MAX];
    uint32_t Size;
} g;

static void Generate(struct KeyPair* pair) {
    Check(Sorvex_GeneratePublicAndPrivateKey(pair->Public, &pair->PublicLength, pair->Private, &pair->PrivateLength),
          "Sorvex_GeneratePublicAndPrivateKey");
}

/* Each call receives the same stored request in a new session, so creating and destroying that
   session is part of the measured time. */
static void ServerReception(void) {
    Sorvex_Session session = Sorvex_CreateSession();
    uint32_t outLength = 0;
    if (session == NULL) Check(Sorvex_ErrOutOfMemory, "Sorvex_CreateSession");
    Check(Sorvex_DecECDHPackage(session, g.Request, g.RequestLength, g.Out, &outLength), "server reception");
    Check(Sorvex_DestroySession(session), "Sorvex_DestroySession");
}

static void KeyGeneration(void) {
    struct KeyPair pair;
    Generate(&pair);
}

/* One operation is a seal and an open together. The length written by the seal feeds the open, and
   the receiver gets each package once, in the order sealed. */
static void SealOpen(void) {
    uint32_t length = 0, outLength = 0;
    Check(Sorvex_EncECDHDataPackage(g.Sender, g.Data, g.Size, g.Package, &length), "seal");
    Check(Sorvex_DecECDHPackage(g.Receiver, g.Package, length, g.Out, &outLength), "open");
}

/* Compares instead of subtracting, since a difference such as 0.4 would be cut to 0 when returned
   as int. */
static int CompareDoubles(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

/* The median over the rounds of the time per call, each round about
 * roundNs long (the count per round calibrated by a first run). */
static double Time(void (*step)(void), double roundNs) {
    double rounds[kRounds];
    long count = 1;
    double start = NowNs();
    step();
    double once = NowNs() - start;
    /* With 1e8 ns per round and a first run of 50000 ns, count is 2000. A step longer than the
       round gives 0, which is raised to 1; a first run too short for the clock leaves count at 1. */
    if (once > 0) count = (long)(roundNs / once);
    if (count < 1) count = 1;
    for (int r = 0; r < kRounds; ++r) {
        start = NowNs();
        for (long i = 0; i < count; ++i) step();
        rounds[r] = (NowNs() - start) / (double)count;
    }
    qsort(rounds, kRounds, sizeof rounds[0], CompareDoubles);
    return rounds[kRounds / 2];
}

int main(int argc, char** argv) {
    /* Milliseconds become nanoseconds: 100 gives 1e8. Text that atof cannot read gives 0, and each
       round is then a single call. */
    const double roundNs = (argc > 1 ? atof(argv[1]) : 100.0) * 1e6;
    Check(Sorvex_InitLib(0), "Sorvex_InitLib"); /* no master key cache */
    Generate(&g.Client);
    Generate(&g.Server);
    Check(Sorvex_SetPBKeyAndPRKey(g.Client.Public, g.Client.PublicLength, g.Client.Private, g.Client.PrivateLength),
          "Sorvex_SetPBKeyAndPRKey");
    Sorvex_SrvSetPBKeyAndPRKey(kServerKeyId, g.Server.Public, g.Server.PublicLength, g.Server.Private,
                               g.Server.PrivateLength);

    Sorvex_SetUserType(0);
    /* Uses the client's private key set above with the server's public key, so the client pair has
       to be in place first. */
    Check(Sorvex_GenerateMasterKey(g.Server.Public, g.Master), "Sorvex_GenerateMasterKey");
    Check(Sorvex_GenerateSessionKey(g.SessionKey), "Sorvex_GenerateSessionKey");
    Sorvex_Session client = Sorvex_CreateSession();
    if (client == NULL) Check(Sorvex_ErrOutOfMemory, "Sorvex_CreateSession");
    /* Built once, outside the timing; ServerReception reads it from g.Request on each call. */
    Check(Sorvex_EncECDHReqPackage(client, kServerKeyId, g.Master, g.SessionKey, NULL, 0, g.Request,
                                   &g.RequestLength),
          "Sorvex_EncECDHReqPackage");
    Check(Sorvex_DestroySession(client), "Sorvex_DestroySession");

    Sorvex_SetUserType(1);
    printf("server_reception_uncached %.1f\n", Time(ServerReception, roundNs));
    printf("key_pair_generation %.1f\n", Time(KeyGeneration, roundNs));

    g.Sender = Sorvex_CreateSession();
    g.Receiver = Sorvex_CreateSession();
    if (g.Sender == NULL || g.Receiver == NULL) Check(Sorvex_ErrOutOfMemory, "Sorvex_CreateSession");
    /* Both sessions get the same session key, key id and master key, so that one can open what the
       other seals. */
    Sorvex_Session both[2] = {g.Sender, g.Receiver};
    for (int i = 0; i < 2; ++i) {
        Check(Sorvex_SetSessionEncKey(both[i], g.SessionKey), "Sorvex_SetSessionEncKey");
        Check(Sorvex_SetKeyPairForSession(both[i], kServerKeyId, g.Server.Public, g.Master),
              "Sorvex_SetKeyPairForSession");
    }
    memset(g.Data, 0x5A, sizeof g.Data);
    const uint32_t sizes[2] = {64, 1200};
    for (int i = 0; i < 2; ++i) {
        /* Set before Time is called, because its calibrating run already seals g.Size bytes. */
        g.Size = sizes[i];
        printf("seal_open_%u %.1f\n", (unsigned)g.Size, Time(SealOpen, roundNs));
    }
    Check(Sorvex_DestroySession(g.Sender), "Sorvex_DestroySession");
    Check(Sorvex_DestroySession(g.Receiver), "Sorvex_DestroySession");
    Check(Sorvex_FiniLib(), "Sorvex_FiniLib");
    return 0;
}
