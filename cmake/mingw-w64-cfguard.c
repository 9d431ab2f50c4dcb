/* SPDX-License-Identifier: Apache-2.0 */
/* What control-flow guard needs from the C runtime, which the mingw-w64 10
 * runtime of Debian 12 does not have yet: the image's load configuration
 * (_load_config_used, which the linker points the image's header at) and the
 * two pointers that guarded indirect calls go through.
 *
 * Code compiled with clang's -cfguard calls every function pointer as
 * `call *__guard_dispatch_icall_fptr(%rip)` with the target in %rax. Here
 * that pointer holds a plain `jmp *%rax`; on a Windows with control-flow
 * guard the loader replaces it (and the check pointer) with its own routine,
 * which stops the process when the target is not among the image's valid
 * call targets. Those, and GuardFlags, come from the linker (lld's
 * -guard:cf defines __guard_fids_table, __guard_fids_count, __guard_flags
 * and the other __guard_ symbols; without it they are zero, and the image
 * is unguarded). The loader finds both pointers through the load
 * configuration, whose layout is the 64-bit IMAGE_LOAD_CONFIG_DIRECTORY up
 * to GuardFlags (148 bytes, the Windows 8.1 form). Both pointers live in
 * the read-only section .00cfg, which the loader alone rewrites.
 *
 * cmake/mingw-w64-x86_64.cmake compiles this file once per build folder and
 * links it into every image of the clang build. */
__asm__(
    "  .text\n"
    "  .p2align 4\n"
    "sorvex_guard_check_nop:\n"
    "  ret\n"
    "  .p2align 4\n"
    "sorvex_guard_dispatch_nop:\n"
    "  jmp *%rax\n"

    "  .section .00cfg,\"dr\"\n"
    "  .p2align 3\n"
    "  .globl __guard_check_icall_fptr\n"
    "__guard_check_icall_fptr:\n"
    "  .quad sorvex_guard_check_nop\n"
    "  .globl __guard_dispatch_icall_fptr\n"
    "__guard_dispatch_icall_fptr:\n"
    "  .quad sorvex_guard_dispatch_nop\n"

    "  .section .rdata,\"dr\"\n"
    "  .p2align 3\n"
    "  .globl _load_config_used\n"
    "_load_config_used:\n"
    "  .long 148\n"                  /* Size */
    "  .long 0\n"                    /* TimeDateStamp */
    "  .short 0, 0\n"                /* MajorVersion, MinorVersion */
    "  .long 0, 0, 0\n"              /* GlobalFlagsClear, GlobalFlagsSet, CriticalSectionDefaultTimeout */
    "  .quad 0, 0, 0, 0, 0, 0\n"     /* DeCommitFreeBlockThreshold .. ProcessAffinityMask */
    "  .long 0\n"                    /* ProcessHeapFlags */
    "  .short 0, 0\n"                /* CSDVersion, DependentLoadFlags */
    "  .quad 0\n"                    /* EditList */
    "  .quad 0\n"                    /* SecurityCookie: GCC's stack protector keeps its own */
    "  .quad 0, 0\n"                 /* SEHandlerTable, SEHandlerCount (32-bit only) */
    "  .quad __guard_check_icall_fptr\n"
    "  .quad __guard_dispatch_icall_fptr\n"
    "  .quad __guard_fids_table\n"
    "  .quad __guard_fids_count\n"
    "  .long __guard_flags\n"
    "  .long 0\n");                  /* padding to the 8-byte size of the struct */
