-- SPDX-License-Identifier: Apache-2.0
-- Sorvex packages in Wireshark and tshark (4.0 and later).
--
--   wireshark -X lua_script:sorvex.lua capture.pcap
--   tshark -X lua_script:sorvex.lua -r capture.pcap -V -Y sorvex
--
-- or copy this file into the personal plugin folder (~/.local/lib/wireshark/plugins/).
--
-- Found by heuristics on UDP (one package per datagram) and on TCP with the
-- demo host's framing (a 4-byte big-endian length before every package; an
-- empty frame ends the conversation), or on the port set in the preference
-- sorvex.port (Edit > Preferences > Protocols > Sorvex), for UDP and TCP.
--
-- Shows every header field, a request's fixed fields (format marker, key id,
-- encrypted session key, sender's public key with its point's X and Y), the
-- body length against the frame, the body and the tag. Nothing is decrypted
-- or verified: that needs the keys (sorvex-inspect does it).

local sorvex = Proto("sorvex", "Sorvex")

local TYPE_REQUEST, TYPE_DATA = 1, 2
local MARKER = 0x24 -- '$'
local HEADER = 11 -- without the extension bytes
local REQUEST_FIXED = 134 -- fixed part of a request without the extension bytes
local TAG = 32
local SPKI_PREFIX = 26 -- DER of the SubjectPublicKeyInfo up to the point
local PT_TCP = 2

local types = { [TYPE_REQUEST] = "Request", [TYPE_DATA] = "Data" }

local f = {
    frame_length = ProtoField.uint32("sorvex.frame_length", "Frame length", base.DEC, nil, nil,
        "4-byte length before the package on TCP"),
    marker = ProtoField.uint8("sorvex.marker", "Start marker", base.HEX),
    type = ProtoField.uint8("sorvex.type", "Package type", base.DEC, types),
    ext_length = ProtoField.uint8("sorvex.ext_length", "Extension length", base.DEC),
    ext = ProtoField.bytes("sorvex.ext", "Extension bytes"),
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
}
sorvex.experts = {}
for _, expert_field in pairs(e) do table.insert(sorvex.experts, expert_field) end

sorvex.prefs.port = Pref.uint("Port", 0, "UDP and TCP port of Sorvex traffic (0: heuristics only)")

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
    if ext > 0 and len >= 3 + ext then t:add(f.ext, tvb(3, ext)) end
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
    if type == TYPE_DATA then
        fixed = header
        set_info(pinfo, string.format("Data, sequence %u, body %u", sequence, body_length))
        t:append_text(string.format(": Data, sequence %u, %u bytes", sequence, len))
    elseif type == TYPE_REQUEST then
        fixed = REQUEST_FIXED + ext
        local r = t:add(sorvex, tvb(5 + ext, math.min(len, fixed) - 5 - ext), "Request fixed fields")
        local format_item = r:add(f.format_marker, tvb(5 + ext, 1))
        if tvb(5 + ext, 1):uint() ~= 1 then format_item:add_proto_expert_info(e.bad_format_marker) end
        r:add(f.key_id, tvb(6 + ext, 1))
        set_info(pinfo, string.format("Request, key id %u, body %u", tvb(6 + ext, 1):uint(), body_length))
        t:append_text(string.format(": Request, key id %u, %u bytes", tvb(6 + ext, 1):uint(), len))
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
    if len > total then
        t:add(f.trailing, tvb(total, len - total)):add_proto_expert_info(e.trailing)
    end
end

-- One frame of the TCP framing: the length, then the package (or nothing:
-- the empty frame that ends the conversation).
local function frame_length(tvb, pinfo, offset)
    return 4 + tvb(offset, 4):uint()
end

local function dissect_frame(tvb, pinfo, tree)
    local n = tvb(0, 4):uint()
    local t = tree:add(sorvex, tvb(), "Sorvex frame")
    t:add(f.frame_length, tvb(0, 4))
    if n == 0 then
        t:append_text(": end of the conversation")
        set_info(pinfo, "End of the conversation (empty frame)")
    else
        t:append_text(string.format(", %u bytes", n))
        dissect_package(tvb(4, n):tvb(), pinfo, t)
    end
    return tvb:len()
end

local function dissect_tcp(tvb, pinfo, tree)
    dissect_tcp_pdus(tvb, tree, 4, frame_length, dissect_frame, true)
    return tvb:len()
end

function sorvex.dissector(tvb, pinfo, tree)
    if pinfo.port_type == PT_TCP then return dissect_tcp(tvb, pinfo, tree) end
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
    dissect_package(tvb, pinfo, tree)
    return true
end

local function heuristic_tcp(tvb, pinfo, tree)
    if tvb:len() < 4 + 5 then return false end
    local n = tvb(0, 4):uint()
    if not looks_like_package(tvb(4):tvb(), n) then return false end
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
