/*
 * Checks how text is made to fit Markdown image syntax: special characters get a backslash, a line
 * break becomes one space, and parentheses in the address are percent-encoded.
 */
#include "services/hosting/ImageHostGateway.h"
#include "support/Printers.h"

#include <gtest/gtest.h>

TEST(ImageHostLink, MarkdownEscapingAndLinks) {
    EXPECT_EQ(ImageHostLink::escape(QStringLiteral("a[b]!(c)`d\\e")), QStringLiteral("a\\[b\\]\\!\\(c\\)\\`d\\\\e"));
    EXPECT_EQ(ImageHostLink::escape(QStringLiteral("one\r\ntwo\nthree\rfour")), QStringLiteral("one two three four"));
    EXPECT_EQ(ImageHostLink::markdownImage(QStringLiteral("shot [1]"), QStringLiteral("https://x/a(b).png")),
              QStringLiteral("![shot \\[1\\]](https://x/a%28b%29.png)"));
}
