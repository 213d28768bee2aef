// The Content-Length framing of the host's and the deployment service's messages: the header line and
// its value.

#include "channel/length_framing.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpHeaders, ContentLengthHeaderInAnyCase) {
    EXPECT_TRUE(IsContentLengthHeader("Content-Length: 12"));
    EXPECT_TRUE(IsContentLengthHeader("content-length: 12"));
    EXPECT_TRUE(IsContentLengthHeader("CONTENT-LENGTH:"));
    EXPECT_FALSE(IsContentLengthHeader("Content-Length 12"));
    EXPECT_FALSE(IsContentLengthHeader(" Content-Length: 12"));
    EXPECT_FALSE(IsContentLengthHeader("Content-Type: text/xml"));
    EXPECT_FALSE(IsContentLengthHeader(""));
    EXPECT_EQ(GetContentLengthValue("Content-Length: 12"), 12);
    EXPECT_EQ(GetContentLengthValue("content-length: 7 bytes"), 7);
    // The value starts one character after the colon.
    EXPECT_EQ(GetContentLengthValue("Content-Length:12"), 2);
    EXPECT_EQ(GetContentLengthValue("Content-Length: "), 0);
    EXPECT_EQ(GetContentLengthValue("Content-Length: x1"), 0);
}

}  // namespace
