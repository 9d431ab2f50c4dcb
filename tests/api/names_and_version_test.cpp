// SPDX-License-Identifier: Apache-2.0
// The version at run time and the names and meanings of the result codes,
// held to the enum of the header the library was built from.
#include "sorvex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string HeaderText() {
    std::ifstream in(SORVEX_TEST_HEADER);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ResultNames, EveryCodeOfTheHeaderHasItsNameAndAMessageOfItsOwn) {
    const std::string header = HeaderText();
    const std::regex entry(R"(\b(Sorvex_(?:Ok|Err\w+))\s*=\s*(\d+))");
    std::set<std::string> messages;
    int count = 0;
    for (auto it = std::sregex_iterator(header.begin(), header.end(), entry); it != std::sregex_iterator(); ++it) {
        const auto code = static_cast<std::uint32_t>(std::stoul((*it)[2]));
        SCOPED_TRACE((*it)[1].str());
        EXPECT_STREQ(Sorvex_ResultName(code), (*it)[1].str().c_str());
        const char* message = Sorvex_ResultMessage(code);
        ASSERT_NE(message, nullptr);
        EXPECT_STRNE(message, "unknown result code");
        EXPECT_TRUE(messages.insert(message).second) << "message shared with another code: " << message;
        ++count;
    }
    EXPECT_EQ(count, 27) << "codes found in " SORVEX_TEST_HEADER;
}

TEST(ResultNames, UnknownCodesGetAFixedText) {
    for (std::uint32_t code : {1u, 3u, 7u, 12u, 25u, 34u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        EXPECT_STREQ(Sorvex_ResultName(code), "Sorvex_ErrUnknown") << code;
        EXPECT_STREQ(Sorvex_ResultMessage(code), "unknown result code") << code;
    }
}

TEST(Version, TheLoadedLibraryTellsItsVersion) {
    EXPECT_EQ(Sorvex_GetVersion(), static_cast<std::uint32_t>(SORVEX_VERSION_NUMBER));
    const char* text = Sorvex_GetVersionString();
    ASSERT_NE(text, nullptr);
    const std::size_t n = std::strlen(SORVEX_VERSION_STRING);
    EXPECT_EQ(std::string(text).substr(0, n), SORVEX_VERSION_STRING);
    // Anything after the number is a note: " (...)".
    const std::string rest = text + std::min(n, std::strlen(text));
    EXPECT_TRUE(rest.empty() || (rest.rfind(" (", 0) == 0 && rest.back() == ')')) << text;
}

} // namespace
