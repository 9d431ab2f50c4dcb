// SPDX-License-Identifier: Apache-2.0
// A minimal writer of one JSON object, enough for sorvex-inspect's report:
// objects, arrays, strings, numbers and booleans, with string escaping.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorvex::inspect {

class JsonWriter {
public:
    JsonWriter& Key(std::string_view key);
    JsonWriter& String(std::string_view value);
    JsonWriter& Number(std::uint64_t value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();

    const std::string& Text() const { return out_; }

private:
    void BeforeValue();
    void Escaped(std::string_view s);

    std::string out_;
    // Per open container: whether it holds an element yet.
    std::vector<bool> hasElement_;
    bool afterKey_ = false;
};

} // namespace sorvex::inspect
