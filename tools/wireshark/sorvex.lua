-- SPDX-License-Identifier: Apache-2.0
-- Sorvex packages in Wireshark and tshark (4.0 and later).
--
--   wireshark -X lua_script:sorvex.lua capture.pcap
--   tshark -X lua_script:sorvex.lua -r capture.pcap -V -Y sorvex
--   tshark -X lua_script:sorvex.lua -o sorvex.key_log:keys.log -r capture.pcap -O sorvex
--
-- or copy this file and sorvex_crypto.lua into the personal plugin folder
-- (~/.local/lib/wireshark/plugins/).
--
-- Found by heuristics on UDP (one package per datagram) and on TCP, or on
-- the port set in the preference sorvex.port (Edit > Preferences > Protocols
-- > Sorvex), for UDP and TCP. On TCP the preference sorvex.tcp_framing says
-- how packages follow each other: the demo host's 4-byte big-endian length
-- before every package (an empty frame ends the conversation), or raw
-- packages back to back, each delimited by the length its header announces.
-- A package is reassembled across segments up to the largest one a header
-- can announce; a longer length is flagged and never swallows the stream.
--
-- Shows every header field, a request's fixed fields (format marker, key id,
-- encrypted session key, sender's public key with its point's X and Y), the
-- body length against the frame, the body and the tag; tells a server's
-- update from a client's request, links the two, and flags a sequence number
-- repeated in one direction. Given a key log file (the preference
-- sorvex.key_log; sorvex-demo --key-log writes one), it opens the body of
-- every data package and checks its tag, base and hardened profile, and
-- shows the plaintext with "tag verified" or "tag wrong"; requests and
-- updates are checked too. Version 2 of the hardened profile: an offer's T
-- (a time) and mark, an acceptance's x(F), sealed kinds 04 and 05 with their
-- key phase; with the key log the offer's MAC and mark are checked (the mark
-- tells a version 2 offer from a version 1 one) and an update that carries
-- the sentinel key of the client's offer is flagged as a stripped offer.
-- Version 2 data keys come from ephemeral keys that no key log holds: such
-- packages are shown and their base tag checked, never opened. The crypto is
-- in sorvex_crypto.lua beside this file (Wireshark 4.0's Lua has none).

set_plugin_info({
    version = "1.1.0",
    description = "Sorvex key agreement and data packages",
    repository = "tools/wireshark/sorvex.lua of the Sorvex sources",
})

local sorvex = Proto("sorvex", "Sorvex")

-- Without the module beside this file the dissector still dissects; it
-- only cannot decrypt.
local have_crypto, crypto = pcall(require, "sorvex_crypto")

local TYPE_REQUEST, TYPE_DATA = 1, 2
local MARKER = 0x24 -- '$'
local HEADER = 11 -- without the extension bytes
local REQUEST_FIXED = 134 -- fixed part of a request without the extension bytes
local TAG = 32
local SPKI_PREFIX = 26 -- DER of the SubjectPublicKeyInfo up to the point
local PT_TCP = 2
-- The longest package a header can describe: a request with 255 extension
-- bytes and the largest body a receiver takes (1152), and its tag.
local MAX_PACKAGE = REQUEST_FIXED + 255 + 1152 + TAG
local LENGTH_PREFIX = 4

local types = { [TYPE_REQUEST] = "Request", [TYPE_DATA] = "Data" }
-- The hardened profile's extensions: kind byte, then (handshake kinds) the
-- version, a 16-byte nonce and a 32-byte MAC (a version 2 acceptance: x(F)
-- and a 16-byte MAC), or (sealed data) the 16-byte Poly1305 tag. Version 2
-- writes its offer as version 1, with T and the mark as the nonce.
local profile_kinds = { [1] = "Offer", [2] = "Acceptance", [3] = "Sealed data", [4] = "Sealed data, key phase 0",
                        [5] = "Sealed data, key phase 1" }
local HANDSHAKE_EXT = 50
local SEALED_EXT = 17

local f = {
    frame_length = ProtoField.uint32("sorvex.frame_length", "Frame length", base.DEC, nil, nil,
        "4-byte length before the package on TCP"),
    marker = ProtoField.uint8("sorvex.marker", "Start marker", base.HEX),
    type = ProtoField.uint8("sorvex.type", "Package type", base.DEC, types),
    ext_length = ProtoField.uint8("sorvex.ext_length", "Extension length", base.DEC),
    ext = ProtoField.bytes("sorvex.ext", "Extension bytes"),
    profile_kind = ProtoField.uint8("sorvex.profile.kind", "Hardened profile", base.DEC, profile_kinds),
    profile_version = ProtoField.uint8("sorvex.profile.version", "Profile version", base.DEC),
    profile_nonce = ProtoField.bytes("sorvex.profile.nonce", "Nonce"),
    profile_mac = ProtoField.bytes("sorvex.profile.mac", "MAC (HMAC-SHA-256)"),
    profile_poly1305 = ProtoField.bytes("sorvex.profile.poly1305", "Poly1305 tag"),
    profile_timestamp = ProtoField.absolute_time("sorvex.profile.timestamp", "T (the client's clock, version 2)",
        base.UTC, "a version 2 offer's nonce: nanoseconds since 1970, then the mark"),
    profile_timestamp_ns = ProtoField.uint64("sorvex.profile.timestamp_ns", "T in nanoseconds", base.DEC),
    profile_mark = ProtoField.bytes("sorvex.profile.mark", "Mark (version 2)"),
    profile_ephemeral_x = ProtoField.bytes("sorvex.profile.ephemeral_x", "Server's ephemeral key x(F)"),
    profile_phase = ProtoField.uint8("sorvex.profile.phase", "Key phase", base.DEC),
    offer_mac_check = ProtoField.string("sorvex.profile.offer_mac_check", "Offer MAC check", base.NONE,
        "under the master key of the key log"),
    mark_check = ProtoField.string("sorvex.profile.mark_check", "Mark check", base.NONE,
        "version 2 offer or version 1 offer, under the master key of the key log"),
    carried_key = ProtoField.string("sorvex.carried_key", "Carried session key", base.NONE,
        "what the session key an update carries is, against the request it answers"),
    body_length = ProtoField.uint16("sorvex.body_length", "Body length", base.DEC),
    specific1 = ProtoField.uint8("sorvex.specific1", "Type-specific byte 1", base.DEC),
    specific2 = ProtoField.uint8("sorvex.specific2", "Type-specific byte 2", base.DEC),
    sequence = ProtoField.uint32("sorvex.sequence", "Sequence number", base.DEC),
    format_marker = ProtoField.uint8("sorvex.format_marker", "Format marker", base.DEC),
    key_id = ProtoField.uint8("sorvex.key_id", "Server key id", base.DEC),
    enc_session_key = ProtoField.bytes("sorvex.enc_session_key", "Encrypted session key"),
    sender_key = ProtoField.bytes("sorvex.sender_key", "Sender's public key"),
    sender_key_x = ProtoField.bytes("sorvex.sender_key.x", "X"),
    sender_key_y = ProtoField.bytes("sorvex.sender_key.y", "Y"),
    package_length = ProtoField.uint32("sorvex.package_length", "Package length announced", base.DEC, nil, nil,
        "fixed part + body length + 32-byte tag"),
    frame_bytes = ProtoField.uint32("sorvex.frame_bytes", "Bytes in the frame", base.DEC),
    body = ProtoField.bytes("sorvex.body", "Body (encrypted)"),
    tag = ProtoField.bytes("sorvex.tag", "Tag"),
    trailing = ProtoField.bytes("sorvex.trailing", "Bytes after the tag"),
    kind = ProtoField.string("sorvex.kind", "Package kind", base.NONE, "Request, Update or Data"),
    request_in = ProtoField.framenum("sorvex.request_in", "Request in frame", base.NONE, frametype.REQUEST),
    update_in = ProtoField.framenum("sorvex.update_in", "Update in frame", base.NONE, frametype.RESPONSE),
    first_seen_in = ProtoField.framenum("sorvex.first_seen_in", "Sequence number first seen in frame"),
    skipped = ProtoField.bytes("sorvex.skipped", "Bytes that are not a Sorvex frame"),
    plaintext = ProtoField.bytes("sorvex.plaintext", "Body (decrypted)"),
    verdict = ProtoField.string("sorvex.verdict", "Tag check", base.NONE,
        "tag verified or tag wrong, under the keys of the key log"),
    keylog_line = ProtoField.uint32("sorvex.keylog_line", "Keys from key log line", base.DEC),
    tag_covers_body = ProtoField.bool("sorvex.tag_covers_body", "Base tag covers the body", base.NONE, nil, nil,
        "only when the fixed part's CRC-32 has fewer than 8 decimal digits: the tag reads 8 digits"),
}
sorvex.fields = {}
for _, field in pairs(f) do table.insert(sorvex.fields, field) end

local e = {
    bad_marker = ProtoExpert.new("sorvex.bad_marker", "Start marker is not '$'",
        expert.group.MALFORMED, expert.severity.ERROR),
    short_frame = ProtoExpert.new("sorvex.short_frame", "Frame shorter than the package's fixed part",
        expert.group.MALFORMED, expert.severity.ERROR),
    body_beyond_frame = ProtoExpert.new("sorvex.body_beyond_frame", "Announced body runs past the end of the frame",
        expert.group.MALFORMED, expert.severity.ERROR),
    tag_cut = ProtoExpert.new("sorvex.tag_cut", "Frame ends inside the tag",
        expert.group.MALFORMED, expert.severity.ERROR),
    bad_format_marker = ProtoExpert.new("sorvex.bad_format_marker", "Request format marker is not 1",
        expert.group.PROTOCOL, expert.severity.WARN),
    unknown_type = ProtoExpert.new("sorvex.unknown_type", "Unknown package type (the library ignores it)",
        expert.group.PROTOCOL, expert.severity.WARN),
    trailing = ProtoExpert.new("sorvex.trailing", "Bytes after the tag (not read by the library)",
        expert.group.PROTOCOL, expert.severity.NOTE),
    absurd_length = ProtoExpert.new("sorvex.absurd_length", "Length longer than any package: not reassembled",
        expert.group.MALFORMED, expert.severity.ERROR),
    not_a_frame = ProtoExpert.new("sorvex.not_a_frame", "Bytes that do not start a Sorvex frame (skipped)",
        expert.group.MALFORMED, expert.severity.ERROR),
    repeated_sequence = ProtoExpert.new("sorvex.repeated_sequence",
        "Sequence number already seen in this direction (a replay?)", expert.group.SEQUENCE, expert.severity.WARN),
    tag_wrong = ProtoExpert.new("sorvex.tag_wrong", "Tag wrong: the package was changed on the way",
        expert.group.CHECKSUM, expert.severity.ERROR),
    no_keys = ProtoExpert.new("sorvex.no_keys", "No key of the key log opens this package",
        expert.group.UNDECODED, expert.severity.NOTE),
    stripped_offer = ProtoExpert.new("sorvex.stripped_offer",
        "Stripped offer detected: the update carries the sentinel key of the client's offer",
        expert.group.SECURITY, expert.severity.ERROR),
    not_sentinel = ProtoExpert.new("sorvex.not_sentinel",
        "Version 2 acceptance without the offer's sentinel key: a client refuses it",
        expert.group.SECURITY, expert.severity.ERROR),
    ephemeral_keys = ProtoExpert.new("sorvex.ephemeral_keys",
        "Version 2: keyed from ephemeral keys, which no key log holds (forward secrecy); not checked",
        expert.group.UNDECODED, expert.severity.NOTE),
}
sorvex.experts = {}
for _, expert_field in pairs(e) do table.insert(sorvex.experts, expert_field) end

sorvex.prefs.port = Pref.uint("Port", 0, "UDP and TCP port of Sorvex traffic (0: heuristics only)")
local FRAMING_LENGTH, FRAMING_RAW = 1, 2
-- -o sorvex.tcp_framing:length or :raw on the command line.
sorvex.prefs.tcp_framing = Pref.enum("TCP framing", FRAMING_LENGTH,
    "How packages follow each other on TCP: length (a 4-byte length before each, as the demo host sends "
        .. "them) or raw (back to back, each delimited by its header)", {
        { 1, "length", FRAMING_LENGTH },
        { 2, "raw", FRAMING_RAW },
    }, true)
sorvex.prefs.key_log = Pref.string("Key log file", "",
    "File of SORVEX_SESSION lines (sorvex-demo --key-log writes them): with it every data package's body "
        .. "is decrypted and its tag checked")

-- What the first pass learnt about the conversations, by frame number, so
-- that every later pass shows the same: per conversation and direction the
-- frame of each sequence number, the frame of the last request.
local seen = {}      -- key: conversation and sender, then sequence -> frame
local requests = {}  -- key: conversation -> { frame = n, sender = key }
local facts = {}     -- frame number .. ":" .. package index -> { kind, link, first }

-- The key log, read again whenever a capture is (re)dissected:
-- by_id[encrypted session key] and list, entries { session, master, tag, line }.
local keylog = { by_id = {}, list = {} }
local unreadable_path = nil

local function read_key_log(path)
    local log = { by_id = {}, list = {} }
    if not have_crypto or path == nil or path == "" then return log end
    local file, why = io.open(path, "r")
    if file == nil then
        -- Once per path: init runs at every (re)dissection.
        if path ~= unreadable_path then
            report_failure("Sorvex: cannot read the key log file (preference sorvex.key_log): " .. tostring(why))
            unreadable_path = path
        end
        return log
    end
    unreadable_path = nil
    local number = 0
    for line in file:lines() do
        number = number + 1
        local id, session, master, tags = line:match(
            "^SORVEX_SESSION%s+(%x+)%s+(%x+)%s+(%x+)%s+(%S+)%s*$")
        if id and #id == 64 and #session == 64 and #master == 64 and
            (tags == "session-key-tags" or tags == "master-key-tags") then
            local entry = { session = crypto.from_hex(session), master = crypto.from_hex(master), line = number }
            entry.session_tags = tags == "session-key-tags"
            entry.tag = entry.session_tags and entry.session or entry.master
            log.by_id[crypto.from_hex(id)] = entry
            table.insert(log.list, entry)
        end
    end
    file:close()
    return log
end

function sorvex.init()
    seen, requests, facts = {}, {}, {}
    keylog = read_key_log(sorvex.prefs.key_log)
end

-- The base frame's tag: HMAC-SHA-256 over the first 8 bytes of the decimal
-- text of the two CRC-32s (fixed part, body), zero bytes after a short text.
local function base_tag(key, fixed_part, body)
    local text = string.format("%u%u", crypto.crc32(fixed_part), crypto.crc32(body))
    return crypto.hmac_sha256(key, (text .. string.rep("\0", 8)):sub(1, 8))
end

local function body_nonce(sequence)
    return string.char(sequence % 256, math.floor(sequence / 256) % 256, math.floor(sequence / 65536) % 256,
        math.floor(sequence / 16777216) % 256) .. string.rep("\0", 8)
end

local HARDENED_INFO = { client = "sorvex hardened 1 client to server", server = "sorvex hardened 1 server to client" }
local OFFER_MAC_INFO = "sorvex hardened 1 offer mac"
local MARK_INFO, SENTINEL_INFO = "sorvex hardened 2 mark", "sorvex hardened 2 sentinel"

-- The session key a request or an update carries: two AES-256 blocks
-- under the master key, after the header and its extension.
local function carried_key(entry, raw, ext)
    return crypto.aes256_ecb_decrypt(entry.master, raw:sub(HEADER + ext + 1, HEADER + ext + 32))
end

-- What the master key alone checks of an offer: its MAC (over every byte
-- but the MAC and the base tag), and the mark of version 2 (the first 8
-- bytes of HMAC over T, which a version 1 offer's random nonce lacks).
local function check_offer(master, raw)
    local mac = crypto.hmac_sha256(crypto.hkdf_sha256("", master, OFFER_MAC_INFO),
        raw:sub(1, 21) .. raw:sub(54, #raw - TAG))
    local mark = crypto.hmac_sha256(crypto.hkdf_sha256("", master, MARK_INFO), raw:sub(6, 13)):sub(1, 8)
    return { offer_mac = mac == raw:sub(22, 53), mark = mark == raw:sub(14, 21) }
end

-- S*, the key a server that offers carries back for request r (the
-- conversation's record): from the key the request carries, the master key
-- and the hash of the request from its body length on, which stripping the
-- offer leaves as it was.
local function sentinel_key(r)
    local stripped = crypto.sha256(r.raw:sub(4 + r.raw:byte(3)))
    return crypto.hkdf_sha256(stripped, r.carried .. r.entry.master, SENTINEL_INFO)
end

-- What the first pass learns from a request or an update about the keys of
-- its conversation r (the requests entry), and what it finds of the
-- profile: an offer's checks, or what key an update carries.
local function learn_keys(r, raw, ext, is_update)
    local kind = ext == HANDSHAKE_EXT and raw:byte(4) or nil
    local version = kind and raw:byte(5)
    if not is_update then
        r.entry = keylog.by_id[raw:sub(HEADER + ext + 1, HEADER + ext + 32)]
        r.offered = kind == 1 and version == 1
        r.client_nonce = r.offered and raw:sub(6, 21) or nil
        if r.entry == nil then return nil end
        r.raw, r.carried = raw, carried_key(r.entry, raw, ext)
        return r.offered and check_offer(r.entry.master, raw) or nil
    end
    if r.entry == nil then return nil end
    -- The Session's session key from now on is the one the update carries,
    -- as the client takes it: the request's, or in version 2 (and after a
    -- base request to a server that offers) the sentinel key S*.
    r.session_key = carried_key(r.entry, raw, ext)
    if kind == 2 and version == 1 and r.client_nonce then
        local salt = r.client_nonce .. raw:sub(6, 21)
        local ikm = r.entry.session .. r.entry.master
        r.data_keys = { client = crypto.hkdf_sha256(salt, ikm, HARDENED_INFO.client),
                        server = crypto.hkdf_sha256(salt, ikm, HARDENED_INFO.server) }
        return nil
    end
    if ext ~= 0 and not (kind == 2 and version == 2) then return nil end
    local carried, sentinel = r.session_key, sentinel_key(r)
    if ext ~= 0 then return { carried = carried == sentinel and "acceptance" or "not sentinel" } end
    if carried == sentinel then return { carried = r.offered and "stripped" or "sentinel" } end
    return { carried = carried == r.carried and "request" or "other" }
end

-- The key log entry whose tag key verifies a data package, when its
-- handshake was not seen.
local function entry_by_tag(fixed_part, body, tag)
    for _, candidate in ipairs(keylog.list) do
        if base_tag(candidate.tag, fixed_part, body) == tag then return candidate end
    end
    return nil
end

-- Opens the whole package raw: { plain, ok, line } or nil without keys.
-- A request or an update: base tag under the master key, body under the
-- session key it carries (an update that carries another key than its
-- request, as version 2's do, is checked with its request's entry). A data
-- package: its Session's keys when its handshake was seen (a sealed one
-- then with its direction's data key, verified by both its Poly1305 tag and
-- its base tag, as the library checks it), else the key log entry whose tag
-- key verifies it. A sealed package of version 2: its base tag only
-- (ephemeral set, no plain). wrong names the tag that failed.
local function open_package(raw, type, ext, body_length, r, from_client)
    local fixed = (type == TYPE_DATA and HEADER or REQUEST_FIXED) + ext
    local fixed_part, body = raw:sub(1, fixed), raw:sub(fixed + 1, fixed + body_length)
    local tag = raw:sub(fixed + body_length + 1, fixed + body_length + TAG)
    local sequence = raw:byte(8 + ext) * 16777216 + raw:byte(9 + ext) * 65536 + raw:byte(10 + ext) * 256 +
        raw:byte(11 + ext)
    local entry = r and r.entry
    if type == TYPE_REQUEST then
        entry = keylog.by_id[raw:sub(HEADER + ext + 1, HEADER + ext + 32)] or entry
        if entry == nil then return nil end
        return { plain = crypto.chacha20(carried_key(entry, raw, ext), 0, body_nonce(sequence), body),
                 ok = base_tag(entry.master, fixed_part, body) == tag, line = entry.line }
    end
    -- A data package: the keys of its conversation when its handshake was
    -- seen, else the first line whose tag key verifies it.
    local session, tag_key
    if entry then
        session = r.session_key or entry.session
        tag_key = entry.session_tags and session or entry.master
    end
    local kind = ext == SEALED_EXT and raw:byte(4) or nil
    if kind == 3 then
        if r == nil or r.data_keys == nil then return nil end
        local key = r.data_keys[from_client and "client" or "server"]
        local plain, computed = crypto.chacha20_poly1305_open(key, body_nonce(sequence),
            raw:sub(1, 4) .. raw:sub(21, 28), body)
        local poly_ok, base_ok = computed == raw:sub(5, 20), base_tag(tag_key, fixed_part, body) == tag
        return { plain = plain, ok = poly_ok and base_ok, line = r.entry.line,
                 wrong = not poly_ok and "Poly1305 tag" or "base tag" }
    end
    if entry == nil then
        entry = entry_by_tag(fixed_part, body, tag)
        if entry == nil then return nil end
        session, tag_key = entry.session, entry.tag
    end
    if kind == 4 or kind == 5 then
        return { ok = base_tag(tag_key, fixed_part, body) == tag, line = entry.line, wrong = "base tag",
                 ephemeral = true, covers_body = #string.format("%u", crypto.crc32(fixed_part)) < 8 }
    end
    return { plain = crypto.chacha20(session, 0, body_nonce(sequence), body),
             ok = base_tag(tag_key, fixed_part, body) == tag, line = entry.line,
             covers_body = #string.format("%u", crypto.crc32(fixed_part)) < 8 }
end

local function endpoint(pinfo)
    return tostring(pinfo.src) .. ":" .. tostring(pinfo.src_port)
end
local function conversation_key(pinfo)
    local a = tostring(pinfo.src) .. ":" .. tostring(pinfo.src_port)
    local b = tostring(pinfo.dst) .. ":" .. tostring(pinfo.dst_port)
    if a > b then a, b = b, a end
    return a .. "|" .. b
end

-- The length of the whole package the header at the start of tvb announces,
-- or nil when tvb is too short to tell or the package type is unknown.
local function announced_length(tvb)
    local len = tvb:len()
    if len < 3 then return nil end
    local type, ext = tvb(1, 1):uint(), tvb(2, 1):uint()
    if len < 5 + ext then return nil end
    local body = tvb(3 + ext, 2):uint()
    if type == TYPE_DATA then return HEADER + ext + body + TAG end
    if type == TYPE_REQUEST then return REQUEST_FIXED + ext + body + TAG end
    return nil
end

-- The Info column: a segment with several frames lists each of them.
local function set_info(pinfo, text)
    if tostring(pinfo.cols.protocol) == "Sorvex" then
        pinfo.cols.info:append("; " .. text)
    else
        pinfo.cols.protocol = "Sorvex"
        pinfo.cols.info:set(text)
    end
end

-- One package (one datagram, or the contents of one TCP frame).
local package_index = 0

-- Request or update, and its partner; a repeated sequence number: learnt on
-- the first pass, shown from what it learnt on every pass.
local function relate(pinfo, type, sequence, raw, ext, body_length)
    package_index = package_index + 1
    local id = pinfo.number .. ":" .. package_index
    if not pinfo.visited and facts[id] == nil then
        local conv = conversation_key(pinfo)
        local from = endpoint(pinfo)
        local fact = {}
        local r = requests[conv]
        if type == TYPE_REQUEST then
            if r ~= nil and r.sender ~= from and r.update == nil then
                fact.kind, fact.request = "Update", r.frame
                r.update = pinfo.number
                facts[r.id].update = pinfo.number
                if #keylog.list > 0 then fact.profile = learn_keys(r, raw, ext, true) end
            else
                fact.kind = "Request"
                r = { frame = pinfo.number, sender = from, id = id }
                requests[conv] = r
                if #keylog.list > 0 then fact.profile = learn_keys(r, raw, ext, false) end
            end
        else
            fact.kind = "Data"
            local key = conv .. ">" .. from
            seen[key] = seen[key] or {}
            if seen[key][sequence] ~= nil then
                fact.first = seen[key][sequence]
            else
                seen[key][sequence] = pinfo.number
            end
        end
        if #keylog.list > 0 then
            fact.opened = open_package(raw, type, ext, body_length, r, r == nil or r.sender == from)
            fact.tried = true
            -- An offer is what its receiver makes of it: the base tag, then its MAC.
            local o, p = fact.opened, fact.profile
            if o and o.ok and p and p.offer_mac == false then o.ok, o.wrong = false, "offer MAC" end
        end
        facts[id] = fact
    end
    return facts[id] or {}
end

-- The plaintext as a data source of its own (a tab beside the frame's
-- bytes), the verdict, and an expert info on a wrong tag.
local function show_opened(t, fact, body_length)
    if not fact.tried then return end
    local o = fact.opened
    if o == nil then
        t:add_proto_expert_info(e.no_keys)
        return
    end
    t:add(f.keylog_line, o.line):set_generated()
    if o.plain and body_length > 0 then
        local plain = ByteArray.new(o.plain, true):tvb("Decrypted body")
        t:add(f.plaintext, plain())
    end
    local verdict = t:add(f.verdict, o.ok and (o.ephemeral and "base tag verified" or "tag verified") or "tag wrong")
    verdict:set_generated()
    if o.covers_body ~= nil then t:add(f.tag_covers_body, o.covers_body):set_generated() end
    t:append_text(o.ok and (o.ephemeral and ", base tag verified" or ", tag verified") or ", tag wrong")
    if not o.ok then
        if o.wrong then verdict:append_text(" (" .. o.wrong .. ")") end
        verdict:add_proto_expert_info(e.tag_wrong)
    end
    if o.ephemeral then t:add_proto_expert_info(e.ephemeral_keys) end
end

local CARRIED = {
    request = "the request's own session key (the server did not offer)",
    other = "neither the request's session key nor its sentinel key",
    sentinel = "the sentinel key S* of the request: the server offers and saw no offer",
    stripped = "the sentinel key S* of the client's offer: stripped offer detected",
    acceptance = "the sentinel key S* of the offer, as a version 2 acceptance carries",
    ["not sentinel"] = "not the sentinel key S* of the offer",
}

-- What the key log showed of the hardened profile: under the extension
-- (et, when the package has one) or the package (t).
local function show_profile(pinfo, t, et, fact)
    local p = fact.profile
    if p == nil then return end
    if p.offer_mac ~= nil then
        local mac = et:add(f.offer_mac_check, p.offer_mac and "verified" or "wrong")
        mac:set_generated()
        if not p.offer_mac then mac:add_proto_expert_info(e.tag_wrong) end
        et:add(f.mark_check, p.mark and "verified: a version 2 offer" or "no mark: a version 1 offer"):set_generated()
    end
    if p.carried then
        local item = (et or t):add(f.carried_key, CARRIED[p.carried])
        item:set_generated()
        if p.carried == "stripped" then
            item:add_proto_expert_info(e.stripped_offer)
            set_info(pinfo, "stripped offer detected")
        elseif p.carried == "not sentinel" then
            item:add_proto_expert_info(e.not_sentinel)
        end
        if et then et:add_proto_expert_info(e.ephemeral_keys, "Version 2 acceptance MAC: keyed from ephemeral "
            .. "keys, which no key log holds (forward secrecy); not checked") end
    end
end

local function dissect_package(tvb, pinfo, tree)
    local len = tvb:len()
    local t = tree:add(sorvex, tvb(), "Sorvex package")
    local frame_item = t:add(f.frame_bytes, len)
    frame_item:set_generated()
    if len < 1 then
        t:add_proto_expert_info(e.short_frame)
        return
    end
    local marker_item = t:add(f.marker, tvb(0, 1))
    if tvb(0, 1):uint() ~= MARKER then
        marker_item:add_proto_expert_info(e.bad_marker)
        set_info(pinfo, "Not a Sorvex package (bad start marker)")
    end
    if len < 3 then
        t:add_proto_expert_info(e.short_frame)
        set_info(pinfo, "Short frame")
        return
    end
    local type = tvb(1, 1):uint()
    local ext = tvb(2, 1):uint()
    t:add(f.type, tvb(1, 1))
    t:add(f.ext_length, tvb(2, 1))
    local profile, et = nil, nil
    if ext > 0 and len >= 3 + ext then
        et = t:add(f.ext, tvb(3, ext))
        local kind = tvb(3, 1):uint()
        local version = ext > 1 and tvb(4, 1):uint() or nil
        if type == TYPE_REQUEST and ext == HANDSHAKE_EXT and (kind == 1 or kind == 2) and version == 1 then
            et:add(f.profile_kind, tvb(3, 1))
            et:add(f.profile_version, tvb(4, 1))
            local nonce = et:add(f.profile_nonce, tvb(5, 16))
            if kind == 1 then
                -- Version 1 and 2 offers look alike: T and the mark are
                -- shown for both, the key log's mark check tells them apart.
                local ns = tvb(5, 8):uint64()
                nonce:add(f.profile_timestamp, tvb(5, 8),
                    NSTime.new((ns / 1000000000):tonumber(), (ns % 1000000000):tonumber()))
                nonce:add(f.profile_timestamp_ns, tvb(5, 8))
                nonce:add(f.profile_mark, tvb(13, 8))
            end
            et:add(f.profile_mac, tvb(21, 32))
            profile = profile_kinds[kind]
        elseif type == TYPE_REQUEST and ext == HANDSHAKE_EXT and kind == 2 and version == 2 then
            et:add(f.profile_kind, tvb(3, 1))
            et:add(f.profile_version, tvb(4, 1))
            et:add(f.profile_ephemeral_x, tvb(5, 32))
            et:add(f.profile_mac, tvb(37, 16))
            profile = "Acceptance, version 2"
        elseif type == TYPE_DATA and ext == SEALED_EXT and kind >= 3 and kind <= 5 then
            et:add(f.profile_kind, tvb(3, 1))
            if kind > 3 then et:add(f.profile_phase, kind - 4):set_generated() end
            et:add(f.profile_poly1305, tvb(4, 16))
            profile = profile_kinds[kind]
        else
            et = nil
        end
    end
    if profile then set_info(pinfo, "hardened: " .. profile) end
    local header = HEADER + ext
    if len < header then
        t:add_proto_expert_info(e.short_frame)
        set_info(pinfo, "Short frame")
        return
    end
    local body_length = tvb(3 + ext, 2):uint()
    t:add(f.body_length, tvb(3 + ext, 2))
    t:add(f.specific1, tvb(5 + ext, 1))
    t:add(f.specific2, tvb(6 + ext, 1))
    t:add(f.sequence, tvb(7 + ext, 4))
    local sequence = tvb(7 + ext, 4):uint()

    local fixed
    -- Only whole packages with a sound start take part in the conversation.
    local fact = {}
    if (type == TYPE_DATA or type == TYPE_REQUEST) and tvb(0, 1):uint() == MARKER then
        local whole = (type == TYPE_DATA and header or REQUEST_FIXED + ext) + body_length + TAG
        if len >= whole then fact = relate(pinfo, type, sequence, tvb(0, whole):raw(), ext, body_length) end
    end
    if fact.kind then t:add(f.kind, fact.kind):set_generated() end
    show_profile(pinfo, t, et, fact)
    if type == TYPE_DATA then
        fixed = header
        set_info(pinfo, string.format("Data, sequence %u, body %u", sequence, body_length))
        t:append_text(string.format(": Data, sequence %u, %u bytes", sequence, len))
        if fact.first then
            local item = t:add(f.first_seen_in, fact.first)
            item:set_generated()
            item:add_proto_expert_info(e.repeated_sequence)
            set_info(pinfo, "repeated sequence number")
        end
    elseif type == TYPE_REQUEST then
        fixed = REQUEST_FIXED + ext
        local r = t:add(sorvex, tvb(5 + ext, math.min(len, fixed) - 5 - ext), "Request fixed fields")
        local format_item = r:add(f.format_marker, tvb(5 + ext, 1))
        if tvb(5 + ext, 1):uint() ~= 1 then format_item:add_proto_expert_info(e.bad_format_marker) end
        r:add(f.key_id, tvb(6 + ext, 1))
        local kind = fact.kind or "Request"
        set_info(pinfo, string.format("%s, key id %u, body %u", kind, tvb(6 + ext, 1):uint(), body_length))
        t:append_text(string.format(": %s, key id %u, %u bytes", kind, tvb(6 + ext, 1):uint(), len))
        if fact.request then t:add(f.request_in, fact.request):set_generated() end
        if fact.update then t:add(f.update_in, fact.update):set_generated() end
        if len < fixed then
            t:add_proto_expert_info(e.short_frame)
            return
        end
        r:add(f.enc_session_key, tvb(header, 32))
        local key = r:add(f.sender_key, tvb(header + 32, 91))
        local point = header + 32 + SPKI_PREFIX + 1 -- after the uncompressed point's 0x04
        key:add(f.sender_key_x, tvb(point, 32))
        key:add(f.sender_key_y, tvb(point + 32, 32))
    else
        t:add_proto_expert_info(e.unknown_type)
        set_info(pinfo, string.format("Package of type %u", type))
        return
    end

    local total = fixed + body_length + TAG
    local length_item = t:add(f.package_length, total)
    length_item:set_generated()
    if len < fixed + body_length then
        length_item:add_proto_expert_info(e.body_beyond_frame,
            string.format("Announced body of %u bytes runs past the end of the frame (%u of them present)",
                body_length, len - fixed))
        if len > fixed then t:add(f.body, tvb(fixed, len - fixed)) end
        return
    end
    if body_length > 0 then t:add(f.body, tvb(fixed, body_length)) end
    if len < total then
        length_item:add_proto_expert_info(e.tag_cut)
        return
    end
    t:add(f.tag, tvb(fixed + body_length, TAG))
    show_opened(t, fact, body_length)
    if len > total then
        t:add(f.trailing, tvb(total, len - total)):add_proto_expert_info(e.trailing)
    end
end

-- The TCP stream, one unit at a time: a length-prefixed frame, or a raw
-- package. unit_length says how long the unit at offset is: its length;
-- nil when more bytes are needed to tell; false when no unit starts there.
local function plausible_package(tvb, offset, expected)
    local available = tvb:len() - offset
    if available < 5 or tvb(offset, 1):uint() ~= MARKER then return false end
    local type, ext = tvb(offset + 1, 1):uint(), tvb(offset + 2, 1):uint()
    if type ~= TYPE_DATA and type ~= TYPE_REQUEST then return false end
    if available < 5 + ext then return nil end
    local body = tvb(offset + 3 + ext, 2):uint()
    local total = (type == TYPE_DATA and HEADER or REQUEST_FIXED) + ext + body + TAG
    if type == TYPE_REQUEST and available > 5 + ext and tvb(offset + 5 + ext, 1):uint() ~= 1 then return false end
    if total > MAX_PACKAGE then return false, true end
    if expected ~= nil and total ~= expected then return false end
    return total
end

local function unit_length(tvb, offset, framing)
    local available = tvb:len() - offset
    if framing == FRAMING_RAW then
        if available < 5 then
            if available >= 1 and tvb(offset, 1):uint() ~= MARKER then return false end
            return nil
        end
        return plausible_package(tvb, offset, nil)
    end
    if available < LENGTH_PREFIX then return nil end
    local n = tvb(offset, LENGTH_PREFIX):uint()
    if n > MAX_PACKAGE then return false, true end
    return LENGTH_PREFIX + n
end

-- Where the next unit could start after bytes that are not one: a length
-- prefix of a plausible size followed by a package of exactly that length,
-- or (raw) a plausible package. The end of tvb when none is in sight.
local function resync(tvb, offset, framing)
    local len = tvb:len()
    for at = offset + 1, len - 1 do
        if framing == FRAMING_RAW then
            if plausible_package(tvb, at, nil) then return at end
        elseif len - at >= LENGTH_PREFIX + 5 then
            local n = tvb(at, LENGTH_PREFIX):uint()
            if n > 0 and n <= MAX_PACKAGE and plausible_package(tvb, at + LENGTH_PREFIX, n) then return at end
        end
    end
    return len
end

local function dissect_unit(tvb, pinfo, tree, framing)
    if framing == FRAMING_RAW then
        dissect_package(tvb, pinfo, tree)
        return
    end
    local t = tree:add(sorvex, tvb(), "Sorvex frame")
    if tvb:len() < LENGTH_PREFIX then
        t:append_text(": the segment ends inside the length")
        return
    end
    t:add(f.frame_length, tvb(0, LENGTH_PREFIX))
    local n = tvb(0, LENGTH_PREFIX):uint()
    if n == 0 then
        t:append_text(": end of the conversation")
        set_info(pinfo, "End of the conversation (empty frame)")
    elseif tvb:len() > LENGTH_PREFIX then
        t:append_text(string.format(", %u bytes", n))
        -- Without reassembly the frame may hold less than its length says.
        local present = math.min(n, tvb:len() - LENGTH_PREFIX)
        dissect_package(tvb(LENGTH_PREFIX, present):tvb(), pinfo, t)
    else
        t:append_text(string.format(", %u bytes, none of them in this segment", n))
    end
end

local function dissect_tcp(tvb, pinfo, tree)
    local framing = sorvex.prefs.tcp_framing
    local len = tvb:len()
    local offset = 0
    package_index = 0
    while offset < len do
        local need, too_long = unit_length(tvb, offset, framing)
        if need == false then
            local next_unit = resync(tvb, offset, framing)
            local item = tree:add(f.skipped, tvb(offset, next_unit - offset))
            if too_long then
                item:add_proto_expert_info(e.absurd_length, string.format(
                    "Announced length longer than any package (%u bytes): not reassembled", MAX_PACKAGE))
                set_info(pinfo, "Absurd length")
            else
                item:add_proto_expert_info(e.not_a_frame)
                set_info(pinfo, "Not a Sorvex frame")
            end
            if tostring(pinfo.cols.protocol) ~= "Sorvex" then pinfo.cols.protocol = "Sorvex" end
            offset = next_unit
        elseif need == nil or offset + need > len then
            if pinfo.can_desegment > 0 then
                pinfo.desegment_offset = offset
                pinfo.desegment_len = need and (offset + need - len) or DESEGMENT_ONE_MORE_SEGMENT
                return len
            end
            -- No reassembly: show what is there.
            dissect_unit(tvb(offset):tvb(), pinfo, tree, framing)
            return len
        else
            dissect_unit(tvb(offset, need):tvb(), pinfo, tree, framing)
            offset = offset + need
        end
    end
    return len
end

function sorvex.dissector(tvb, pinfo, tree)
    if pinfo.port_type == PT_TCP then return dissect_tcp(tvb, pinfo, tree) end
    package_index = 0
    dissect_package(tvb, pinfo, tree)
    return tvb:len()
end

-- Whether tvb starts like a package of a known type; exact: the length the
-- header announces must be the whole of expected (nil: do not compare).
local function looks_like_package(tvb, expected)
    if tvb:len() < 5 or tvb(0, 1):uint() ~= MARKER then return false end
    local type = tvb(1, 1):uint()
    if type ~= TYPE_DATA and type ~= TYPE_REQUEST then return false end
    local total = announced_length(tvb)
    if total == nil then return false end
    if type == TYPE_REQUEST then
        local ext = tvb(2, 1):uint()
        if tvb:len() > 5 + ext and tvb(5 + ext, 1):uint() ~= 1 then return false end
    end
    return expected == nil or total == expected
end

local function heuristic_udp(tvb, pinfo, tree)
    if not looks_like_package(tvb, tvb:len()) then return false end
    package_index = 0
    dissect_package(tvb, pinfo, tree)
    return true
end

local function heuristic_tcp(tvb, pinfo, tree)
    if sorvex.prefs.tcp_framing == FRAMING_RAW then
        if not plausible_package(tvb, 0, nil) then return false end
    else
        if tvb:len() < LENGTH_PREFIX + 5 then return false end
        local n = tvb(0, LENGTH_PREFIX):uint()
        if n > MAX_PACKAGE or not plausible_package(tvb, LENGTH_PREFIX, n) then return false end
    end
    -- The rest of the connection (segments in the middle of a frame too)
    -- goes to this dissector without asking the heuristic again.
    pinfo.conversation = sorvex
    dissect_tcp(tvb, pinfo, tree)
    return true
end

sorvex:register_heuristic("udp", heuristic_udp)
sorvex:register_heuristic("tcp", heuristic_tcp)

local registered_port = 0
function sorvex.prefs_changed()
    if registered_port ~= 0 then
        DissectorTable.get("udp.port"):remove(registered_port, sorvex)
        DissectorTable.get("tcp.port"):remove(registered_port, sorvex)
    end
    registered_port = sorvex.prefs.port
    if registered_port ~= 0 then
        DissectorTable.get("udp.port"):add(registered_port, sorvex)
        DissectorTable.get("tcp.port"):add(registered_port, sorvex)
    end
end
