-- SPDX-License-Identifier: Apache-2.0
-- The primitives sorvex.lua needs to open and check packages: CRC-32,
-- SHA-256, HMAC-SHA-256, HKDF-SHA-256, ChaCha20, Poly1305, the
-- ChaCha20-Poly1305 AEAD and AES-256 decryption (the session key a request
-- or an update carries is under AES with the master key). Wireshark 4.0's Lua (5.2) offers none of them,
-- so they are written here on bit32; byte strings are Lua strings. They
-- read captures, not secrets of a live peer: clear before fast, and no
-- attempt at constant time. Checked against the RFC vectors by
-- tools/wireshark/tests/test_crypto.py.
--
--   local crypto = require("sorvex_crypto")

local band, bor, bxor, bnot = bit32.band, bit32.bor, bit32.bxor, bit32.bnot
local lshift, rshift, lrotate, rrotate = bit32.lshift, bit32.rshift, bit32.lrotate, bit32.rrotate
local byte, char, rep, floor = string.byte, string.char, string.rep, math.floor

local M = {}

-- Bytes to a string, in slices: unpack has a limit on its arguments.
local function bytes_to_string(t)
    local parts = {}
    for i = 1, #t, 4096 do parts[#parts + 1] = char(table.unpack(t, i, math.min(i + 4095, #t))) end
    return table.concat(parts)
end

local function le32(s, i)
    local a, b, c, d = byte(s, i, i + 3)
    return a + b * 0x100 + c * 0x10000 + d * 0x1000000
end

local function be32_string(x)
    return char(rshift(x, 24), band(rshift(x, 16), 0xFF), band(rshift(x, 8), 0xFF), band(x, 0xFF))
end

function M.xor(a, b)
    local t = {}
    for i = 1, #a do t[i] = bxor(byte(a, i), byte(b, i)) end
    return bytes_to_string(t)
end

-- CRC-32 (reflected 0xEDB88320, as in IEEE 802.3).
local crc_table = {}
for i = 0, 255 do
    local c = i
    for _ = 1, 8 do
        c = band(c, 1) ~= 0 and bxor(0xEDB88320, rshift(c, 1)) or rshift(c, 1)
    end
    crc_table[i] = c
end

function M.crc32(s)
    local c = 0xFFFFFFFF
    for i = 1, #s do c = bxor(crc_table[band(bxor(c, byte(s, i)), 0xFF)], rshift(c, 8)) end
    return bnot(c)
end

-- SHA-256.
local K = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
}

local function sha256_block(H, s, at, w)
    for i = 0, 15 do
        local a, b, c, d = byte(s, at + 4 * i, at + 4 * i + 3)
        w[i] = bor(lshift(a, 24), lshift(b, 16), lshift(c, 8), d)
    end
    for i = 16, 63 do
        local x, y = w[i - 15], w[i - 2]
        local s0 = bxor(rrotate(x, 7), rrotate(x, 18), rshift(x, 3))
        local s1 = bxor(rrotate(y, 17), rrotate(y, 19), rshift(y, 10))
        w[i] = band(w[i - 16] + s0 + w[i - 7] + s1, 0xFFFFFFFF)
    end
    local a, b, c, d, e, f, g, h = H[1], H[2], H[3], H[4], H[5], H[6], H[7], H[8]
    for i = 0, 63 do
        local t1 = h + bxor(rrotate(e, 6), rrotate(e, 11), rrotate(e, 25)) + bxor(band(e, f), band(bnot(e), g)) +
            K[i + 1] + w[i]
        local t2 = bxor(rrotate(a, 2), rrotate(a, 13), rrotate(a, 22)) + bxor(band(a, b), band(a, c), band(b, c))
        h, g, f, e, d, c, b, a = g, f, e, band(d + t1, 0xFFFFFFFF), c, b, a, band(t1 + t2, 0xFFFFFFFF)
    end
    H[1], H[2], H[3], H[4] = band(H[1] + a, 0xFFFFFFFF), band(H[2] + b, 0xFFFFFFFF), band(H[3] + c, 0xFFFFFFFF),
        band(H[4] + d, 0xFFFFFFFF)
    H[5], H[6], H[7], H[8] = band(H[5] + e, 0xFFFFFFFF), band(H[6] + f, 0xFFFFFFFF), band(H[7] + g, 0xFFFFFFFF),
        band(H[8] + h, 0xFFFFFFFF)
end

function M.sha256(s)
    local H = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 }
    local bits = #s * 8
    s = s .. "\128" .. rep("\0", (55 - #s) % 64) .. be32_string(floor(bits / 0x100000000)) ..
        be32_string(bits % 0x100000000)
    local w = {}
    for at = 1, #s, 64 do sha256_block(H, s, at, w) end
    local out = {}
    for i = 1, 8 do out[i] = be32_string(H[i]) end
    return table.concat(out)
end

function M.hmac_sha256(key, message)
    if #key > 64 then key = M.sha256(key) end
    key = key .. rep("\0", 64 - #key)
    local inner = M.sha256(M.xor(key, rep("\54", 64)) .. message)
    return M.sha256(M.xor(key, rep("\92", 64)) .. inner)
end

-- HKDF-SHA-256 (RFC 5869); no salt means 32 zero bytes; length defaults to 32.
function M.hkdf_sha256(salt, ikm, info, length)
    length = length or 32
    if salt == nil or salt == "" then salt = rep("\0", 32) end
    local prk = M.hmac_sha256(salt, ikm)
    local out, t, n = {}, "", 0
    while #table.concat(out) < length do
        n = n + 1
        t = M.hmac_sha256(prk, t .. info .. char(n))
        out[#out + 1] = t
    end
    return table.concat(out):sub(1, length)
end

-- ChaCha20 (RFC 8439): 32-byte key, 12-byte nonce, 32-bit block counter.
local function quarter(x, a, b, c, d)
    x[a] = band(x[a] + x[b], 0xFFFFFFFF); x[d] = lrotate(bxor(x[d], x[a]), 16)
    x[c] = band(x[c] + x[d], 0xFFFFFFFF); x[b] = lrotate(bxor(x[b], x[c]), 12)
    x[a] = band(x[a] + x[b], 0xFFFFFFFF); x[d] = lrotate(bxor(x[d], x[a]), 8)
    x[c] = band(x[c] + x[d], 0xFFFFFFFF); x[b] = lrotate(bxor(x[b], x[c]), 7)
end

-- The 64 keystream bytes of one block, as numbers.
local function chacha20_block(key, counter, nonce)
    local state = { 0x61707865, 0x3320646e, 0x79622d32, 0x6b206574 }
    for i = 0, 7 do state[5 + i] = le32(key, 1 + 4 * i) end
    state[13] = counter
    for i = 0, 2 do state[14 + i] = le32(nonce, 1 + 4 * i) end
    local x = {}
    for i = 1, 16 do x[i] = state[i] end
    for _ = 1, 10 do
        quarter(x, 1, 5, 9, 13); quarter(x, 2, 6, 10, 14); quarter(x, 3, 7, 11, 15); quarter(x, 4, 8, 12, 16)
        quarter(x, 1, 6, 11, 16); quarter(x, 2, 7, 12, 13); quarter(x, 3, 8, 9, 14); quarter(x, 4, 5, 10, 15)
    end
    local out = {}
    for i = 1, 16 do
        local v = band(x[i] + state[i], 0xFFFFFFFF)
        out[#out + 1] = band(v, 0xFF); out[#out + 1] = band(rshift(v, 8), 0xFF)
        out[#out + 1] = band(rshift(v, 16), 0xFF); out[#out + 1] = rshift(v, 24)
    end
    return out
end

function M.chacha20_block(key, counter, nonce)
    return bytes_to_string(chacha20_block(key, counter, nonce))
end

-- Encryption and decryption alike: data XOR the keystream from block counter on.
function M.chacha20(key, counter, nonce, data)
    local out = {}
    for at = 1, #data, 64 do
        local stream = chacha20_block(key, counter, nonce)
        counter = counter + 1
        for i = 0, math.min(63, #data - at) do out[at + i] = bxor(byte(data, at + i), stream[i + 1]) end
    end
    return bytes_to_string(out)
end

-- Poly1305 (RFC 8439): numbers below 2^130 as ten limbs of 13 bits, so that
-- every product and sum stays exact in Lua's doubles; 2^130 = 5 modulo p.
local LIMB = 8192

-- Carries each limb (plus carry into the lowest) on into the next; returns
-- what leaves the top, of weight 2^130.
local function carry_through(h, carry)
    carry = carry or 0
    for i = 0, 9 do
        local v = h[i] + carry
        carry = floor(v / LIMB)
        h[i] = v - carry * LIMB
    end
    return carry
end

-- n little-endian bytes of s from at, plus 2^(8n) when high is set.
local function limbs(s, at, n, high)
    local h = { [0] = 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }
    local function add(value, bit)
        local i = floor(bit / 13)
        h[i] = h[i] + value * 2 ^ (bit % 13)
    end
    for j = 0, n - 1 do add(byte(s, at + j), 8 * j) end
    if high then add(1, 8 * n) end
    carry_through(h)
    return h
end

-- h * r modulo 2^130 - 5, limbs carried back to 13 bits (the lowest may
-- keep a small excess, which the next round absorbs).
local function multiply(h, r)
    local d = {}
    for i = 0, 9 do
        local sum = 0
        for j = 0, 9 do
            local k = i - j
            if k >= 0 then sum = sum + h[j] * r[k] else sum = sum + 5 * h[j] * r[k + 10] end
        end
        d[i] = sum
    end
    local top = carry_through(d)
    d[0] = d[0] + 5 * top
    return d
end

-- The value of h reduced to [0, p), then plus s modulo 2^128, as 16 bytes.
local function finish(h, s)
    for _ = 1, 2 do
        local top = carry_through(h)
        h[0] = h[0] + 5 * top
    end
    -- h < 2^130 now; h >= p exactly when h + 5 reaches 2^130.
    local g = {}
    for i = 0, 9 do g[i] = h[i] end
    if carry_through(g, 5) > 0 then h = g end
    local out, acc, bits = {}, 0, 0
    for i = 0, 9 do
        acc = acc + h[i] * 2 ^ bits
        bits = bits + 13
        while bits >= 8 and #out < 16 do
            out[#out + 1] = acc % 256
            acc = floor(acc / 256)
            bits = bits - 8
        end
    end
    local carry = 0
    for i = 1, 16 do
        local v = out[i] + byte(s, i) + carry
        out[i] = v % 256
        carry = floor(v / 256)
    end
    return bytes_to_string(out)
end

function M.poly1305(key, message)
    local clamped = {}
    for i = 1, 16 do clamped[i] = byte(key, i) end
    for _, i in ipairs({ 4, 8, 12, 16 }) do clamped[i] = band(clamped[i], 15) end
    for _, i in ipairs({ 5, 9, 13 }) do clamped[i] = band(clamped[i], 252) end
    local r = limbs(bytes_to_string(clamped), 1, 16, false)
    local h = { [0] = 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }
    for at = 1, #message, 16 do
        local block = limbs(message, at, math.min(16, #message - at + 1), true)
        for i = 0, 9 do h[i] = h[i] + block[i] end
        h = multiply(h, r)
    end
    return finish(h, key:sub(17, 32))
end

local function le64_string(n)
    return char(n % 256, floor(n / 256) % 256, floor(n / 65536) % 256, floor(n / 16777216) % 256) .. rep("\0", 4)
end

local function pad16(s)
    return rep("\0", (16 - #s % 16) % 16)
end

-- ChaCha20-Poly1305 (RFC 8439 section 2.8): the Poly1305 key from block 0,
-- the text from block 1. Returns the plaintext and the tag computed over
-- the ciphertext as it stands.
function M.chacha20_poly1305_open(key, nonce, aad, ciphertext)
    local one_time_key = M.chacha20_block(key, 0, nonce):sub(1, 32)
    local tag = M.poly1305(one_time_key, aad .. pad16(aad) .. ciphertext .. pad16(ciphertext) ..
        le64_string(#aad) .. le64_string(#ciphertext))
    return M.chacha20(key, 1, nonce, ciphertext), tag
end

function M.chacha20_poly1305_seal(key, nonce, aad, plaintext)
    local ciphertext = M.chacha20(key, 1, nonce, plaintext)
    local _, tag = M.chacha20_poly1305_open(key, nonce, aad, ciphertext)
    return ciphertext, tag
end

-- AES-256 decryption (FIPS-197), one 16-byte block at a time: ECB, as the
-- carried session key is two independent blocks. The S-box is built from
-- its definition (inverse in GF(2^8), then the affine map).
local function xtime(a)
    a = lshift(a, 1)
    return a >= 0x100 and bxor(a, 0x11B) or a
end

local function gf_multiply(a, b)
    local product = 0
    while b > 0 do
        if band(b, 1) ~= 0 then product = bxor(product, a) end
        a, b = xtime(a), rshift(b, 1)
    end
    return product
end

local sbox, inverse_sbox = { [0] = 0x63 }, { [0x63] = 0 }
do
    local function rotl8(x, n) return band(bor(lshift(x, n), rshift(x, 8 - n)), 0xFF) end
    local p, q = 1, 1
    repeat
        p = bxor(p, xtime(p))                                     -- p * 3
        q = bxor(q, lshift(q, 1)); q = bxor(q, lshift(q, 2)); q = bxor(q, lshift(q, 4))
        q = band(q, 0xFF)
        if band(q, 0x80) ~= 0 then q = bxor(q, 0x09) end         -- q / 3
        local s = bxor(q, rotl8(q, 1), rotl8(q, 2), rotl8(q, 3), rotl8(q, 4), 0x63)
        sbox[p], inverse_sbox[s] = s, p
    until p == 1
end
local mul9, mul11, mul13, mul14 = {}, {}, {}, {}
for i = 0, 255 do
    mul9[i], mul11[i], mul13[i], mul14[i] = gf_multiply(i, 9), gf_multiply(i, 11), gf_multiply(i, 13),
        gf_multiply(i, 14)
end

-- The 15 round keys of a 32-byte key, as 240 bytes (index 0 on).
local function aes256_round_keys(key)
    local w = {}
    for i = 0, 31 do w[i] = byte(key, i + 1) end
    local rcon = 1
    for i = 8, 59 do
        local t0, t1, t2, t3 = w[4 * i - 4], w[4 * i - 3], w[4 * i - 2], w[4 * i - 1]
        if i % 8 == 0 then
            t0, t1, t2, t3 = bxor(sbox[t1], rcon), sbox[t2], sbox[t3], sbox[t0]
            rcon = xtime(rcon)
        elseif i % 8 == 4 then
            t0, t1, t2, t3 = sbox[t0], sbox[t1], sbox[t2], sbox[t3]
        end
        w[4 * i], w[4 * i + 1] = bxor(w[4 * i - 32], t0), bxor(w[4 * i - 31], t1)
        w[4 * i + 2], w[4 * i + 3] = bxor(w[4 * i - 30], t2), bxor(w[4 * i - 29], t3)
    end
    return w
end

local function aes256_decrypt_block(w, s, at)
    local x = {}
    for i = 0, 15 do x[i] = bxor(byte(s, at + i), w[224 + i]) end
    for round = 13, 0, -1 do
        -- InvShiftRows and InvSubBytes: row r moves right by r columns.
        local y = {}
        for c = 0, 3 do
            for r = 0, 3 do y[r + 4 * c] = inverse_sbox[x[r + 4 * ((c - r) % 4)]] end
        end
        for i = 0, 15 do y[i] = bxor(y[i], w[16 * round + i]) end
        if round > 0 then
            for c = 0, 12, 4 do
                local a0, a1, a2, a3 = y[c], y[c + 1], y[c + 2], y[c + 3]
                y[c] = bxor(mul14[a0], mul11[a1], mul13[a2], mul9[a3])
                y[c + 1] = bxor(mul9[a0], mul14[a1], mul11[a2], mul13[a3])
                y[c + 2] = bxor(mul13[a0], mul9[a1], mul14[a2], mul11[a3])
                y[c + 3] = bxor(mul11[a0], mul13[a1], mul9[a2], mul14[a3])
            end
        end
        x = y
    end
    local out = {}
    for i = 0, 15 do out[i + 1] = x[i] end
    return bytes_to_string(out)
end

-- data (a multiple of 16 bytes) decrypted block by block under key.
function M.aes256_ecb_decrypt(key, data)
    local w = aes256_round_keys(key)
    local out = {}
    for at = 1, #data, 16 do out[#out + 1] = aes256_decrypt_block(w, data, at) end
    return table.concat(out)
end

function M.from_hex(hex)
    if #hex % 2 ~= 0 or hex:find("[^0-9a-fA-F]") then return nil end
    return (hex:gsub("..", function(pair) return char(tonumber(pair, 16)) end))
end

function M.to_hex(s)
    return (s:gsub(".", function(c) return string.format("%02x", byte(c)) end))
end

return M
