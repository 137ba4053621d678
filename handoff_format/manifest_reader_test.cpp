// The manifest reader: every manifest the extension's writer makes is read back string
// for string; what JSON leaves open (member order, whitespace, escapes, members it does
// not know) is read alike; and every manifest outside the form is refused with a reason
// naming the member, however it is broken or however deeply it nests.
#include "handoff_format/manifest_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handoff_format/manifest.h"
#include "platform/json_serialization.h"

namespace zarvo {
namespace {

using Strings = std::vector<std::string>;

// What the extension writes for these lists.
std::string written(Strings files, Strings texts, Strings links) {
  // ASSERT cannot be used in a function that returns a value, so a failed serialization is only
  // recorded here. The empty string then returned is no manifest, and the caller's parse fails on
  // it as well.
  std::optional<Data> data = NSJSONSerialization::dataWithJSONObject(manifestObject({files, texts, links}));
  EXPECT_TRUE(data);
  return data ? std::string(data->contents().value_or("")) : std::string();
}

// Sends each set of lists through the writer and then the reader and compares the outcome with
// what went in, so a lost escape, a reordered list or a merged entry shows up as a difference.
TEST(ManifestReaderTest, WhatTheWriterWritesIsReadBackStringForString) {
  // The lists run from empty ones to strings that need care. In the second case the same path
  // comes twice and must stay twice. The third mixes quotes, backslashes, control characters and
  // multi-byte UTF-8, and its string with a NUL is built with its length, 12, because a plain
  // literal would end at the NUL. Its links show that a scheme with nothing after it, "a:", is
  // enough.
  const ManifestContents cases[] = {
      {{}, {}, {}},
      {{"/tmp/A.pdf", "/tmp/B dir/B.png", "/tmp/A.pdf"}, {"T"}, {"https://example.com/W?q=1&r=2#top"}},
      {{"/tmp/caf\xc3\xa9 \"quoted\" & = + # ? %41\n.txt", "/"},
       {"", "say \"hi\"", "back\\slash", "line\nbreak\r\n\ttab", "control \x01 \x1f \x7f",
        std::string("nul \0 inside", 12), "caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x80\xa8", "/solidus/"},
       {"mailto:someone@example.com", "zarvo://share?manifest=/x", "urn:isbn:0451450523", "a:", "file:///tmp/x"}},
  };
  for (const ManifestContents& contents : cases) {
    std::string bytes = written(contents.files, contents.texts, contents.links);
    SCOPED_TRACE(bytes);
    std::expected<ManifestContents, Error> read = parseManifest(bytes);
    // Stops the test here on a refusal, because the next line dereferences the result and needs it
    // to hold a value.
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, contents);
  }
}

TEST(ManifestReaderTest, WhatJSONLeavesOpenIsReadAlike) {
  const ManifestContents expected{{"/a/b"}, {"x\xc3\xa9"}, {"https://e.com/"}};
  const char* forms[] = {
      R"({"version":1,"files":["/a/b"],"text":["x\u00e9"],"urls":["https://e.com/"]})",
      R"({"urls":["https:\/\/e.com\/"],"text":["x\u00E9"],"files":["\/a\/b"],"version":1})",
      " \n\t{ \"version\" : 1 ,\r\n \"files\" : [ \"/a/b\" ] , \"text\" : [\"x\xc3\xa9\"], \"urls\":[\"https://e.com/\"] } \n",
      "{\"version\":1,\"files\":[\"/a/b\"],\"text\":[\"x\xc3\xa9\"],\"urls\":[\"https://e.com/\"]} \t\r\n \n",
      R"({"version":1,"files":["/a/b"],"text":["x\u00e9"],"urls":["https://e.com/"],"later":{"a":[1,2,{"b":null}]},"x":"y"})",
      R"({"comment":["files","text"],"version":1,"files":["/a/b"],"text":["x\u00e9"],"urls":["https://e.com/"],"more":true})",
      R"({"version":1,"nested":{"version":2,"files":7},"files":["/a/b"],"text":["x\u00e9"],"urls":["https://e.com/"]})",
  };
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    std::expected<ManifestContents, Error> read = parseManifest(form);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, expected);
  }
}

// Runs one table of refused inputs through the reader. Each row is meant to fail for one stated
// reason, so a row refused for a different reason fails the test too.
TEST(ManifestReaderTest, EveryManifestOutsideTheFormIsRefusedWithItsReason) {
  struct Case {
    const char* name;
    // A std::string and not a C string, because some rows hold a NUL byte that has to reach the
    // parser.
    std::string bytes;
    // A fragment that the message must contain, not the whole message.
    std::string reason;
  };
  // The members other than the version, all valid, so that a row which varies the version can be
  // refused for nothing else.
  const std::string good = R"("files":[],"text":[],"urls":[])";
  const std::string whole = "{\"version\":" + std::to_string(kManifestVersion) + "," + good + "}";
  // Positions count from 1: `whole` is 44 bytes long, so a NUL right after it is reported at byte
  // 45.
  const std::string nulAfterWhole = "is not valid JSON at byte " + std::to_string(whole.size() + 1) + ": a NUL byte";
  // 40 levels, a little past the limit of 32.
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  // So many levels that a reader calling itself once per level could run out of stack.
  const std::string veryDeep = std::string(200000, '[') + std::string(200000, ']');
  // Input that ends too early is reported one past its last byte: "[" at byte 2, "nul" at byte 4.
  // Broken JSON outranks a fault of form found earlier: 40 brackets after the 5 bytes of {"x":
  // pass the depth limit, yet the reason is the end at byte 46. Among faults of form the first one
  // met is told, so 200000 nested arrays are too deep inside a member but simply "an array" at the
  // top. Numbers are judged as spelled, which is why 1.0 and 1e0 are refused although they equal
  // 1.
  const Case cases[] = {
      {"empty", "", "is not valid JSON at byte"},
      {"not JSON", "manifest", "is not valid JSON at byte 1"},
      {"cut short", R"({"version":1,"files":[)", "is not valid JSON"},
      {"something after the object", "{\"version\":1," + good + "}x", "is not valid JSON"},
      {"two objects", "{\"version\":1," + good + "}{}", "is not valid JSON"},
      {"bytes that are not UTF-8", "{\"version\":1,\"files\":[],\"text\":[\"\xff\"],\"urls\":[]}", "is not valid JSON"},
      {"a lone surrogate", R"({"version":1,"files":[],"text":["\ud800"],"urls":[]})", "is not valid JSON"},
      {"a comment", "{\"version\":1," + good + "/* */}", "is not valid JSON"},
      // The parser takes a NUL byte for the end of its input; JSON has none outside a
      // string, and inside one only escaped.
      {"a NUL after the object", whole + '\0', nulAfterWhole},
      {"a NUL and more after the object", whole + '\0' + "{\"version\":2}", nulAfterWhole},
      {"a NUL after white space after the object", whole + " \n" + '\0', "at byte " + std::to_string(whole.size() + 3)},
      {"a NUL between members", "{\"version\":1," + std::string(1, '\0') + good + "}",
       "is not valid JSON at byte 14: a NUL byte"},
      {"a NUL inside a string", R"({"version":1,"files":[],"text":["a)" + std::string(1, '\0') + R"(b"],"urls":[]})",
       "is not valid JSON at byte 35: a NUL byte"},
      {"a NUL after bytes already broken", std::string("[1,}") + '\0', "is not valid JSON at byte 4: unexpected '}'"},
      {"an array", "[1]", "is an array, not a JSON object"},
      // Bytes that are not JSON are told as such, whatever the form would say of their start.
      {"an array cut short", "[", "is not valid JSON at byte 2"},
      {"a broken array", "[1,}", "is not valid JSON at byte 4"},
      {"two numbers", "1 2", "is not valid JSON at byte 3"},
      {"a string cut short", "\"x", "is not valid JSON at byte 3"},
      {"a literal cut short", "nul", "is not valid JSON at byte 4"},
      {"a newer version cut short", "{\"version\":2,", "is not valid JSON at byte 14"},
      {"a member twice, then broken", R"({"version":1,"files":[],"files":[],})", "is not valid JSON at byte 36"},
      {"a relative file, then broken", R"({"version":1,"files":["a"],"text":[],"urls":[]]})",
       "is not valid JSON at byte 47"},
      {"nested too deeply and cut short", "{\"x\":" + std::string(40, '['), "is not valid JSON at byte 46"},
      {"a refused array, then something after it", "[]x", "is not valid JSON at byte 3"},
      {"a string", "\"share\"", "is a string, not a JSON object"},
      {"a number", "1", "is a number, not a JSON object"},
      {"null", "null", "is null, not a JSON object"},
      {"version 2", "{\"version\":2," + good + "}", "\"version\" is 2: written by a newer version"},
      {"a huge version", "{\"version\":18446744073709551615," + good + "}", "written by a newer version"},
      {"version \"1\"", "{\"version\":\"1\"," + good + "}", "\"version\" is a string, not the integer 1"},
      {"version 1.0", "{\"version\":1.0," + good + "}", "\"version\" is 1.0, not the integer 1"},
      {"version 1e0", "{\"version\":1e0," + good + "}", "\"version\" is 1e0, not the integer 1"},
      {"version 0", "{\"version\":0," + good + "}", "\"version\" is 0, not the integer 1"},
      {"version -1", "{\"version\":-1," + good + "}", "\"version\" is -1, not the integer 1"},
      {"version true", "{\"version\":true," + good + "}", "\"version\" is a boolean, not the integer 1"},
      {"version null", "{\"version\":null," + good + "}", "\"version\" is null, not the integer 1"},
      {"version [1]", "{\"version\":[1]," + good + "}", "\"version\" is an array, not the integer 1"},
      {"no version", "{" + good + "}", "member \"version\" is missing"},
      {"no files", R"({"version":1,"text":[],"urls":[]})", "member \"files\" is missing"},
      {"no text", R"({"version":1,"files":[],"urls":[]})", "member \"text\" is missing"},
      {"no urls", R"({"version":1,"files":[],"text":[]})", "member \"urls\" is missing"},
      {"files twice", R"({"version":1,"files":[],"files":["/a"],"text":[],"urls":[]})",
       "member \"files\" is given twice"},
      {"version twice", "{\"version\":1,\"version\":1," + good + "}", "member \"version\" is given twice"},
      {"files a string", R"({"version":1,"files":"/a","text":[],"urls":[]})",
       "member \"files\" is a string, not an array of strings"},
      {"text an object", R"({"version":1,"files":[],"text":{},"urls":[]})",
       "member \"text\" is an object, not an array of strings"},
      {"urls null", R"({"version":1,"files":[],"text":[],"urls":null})", "member \"urls\" is null, not an array"},
      {"a number in text", R"({"version":1,"files":[],"text":["a",2],"urls":[]})",
       "\"text\"[1] is a number, not a string"},
      {"an array in files", R"({"version":1,"files":[["/a"]],"text":[],"urls":[]})",
       "\"files\"[0] is an array, not a string"},
      {"null in urls", R"({"version":1,"files":[],"text":[],"urls":[null]})", "\"urls\"[0] is null, not a string"},
      {"a relative file", R"({"version":1,"files":["/a","b/c"],"text":[],"urls":[]})",
       "\"files\"[1] is not an absolute path: b/c"},
      {"an empty file", R"({"version":1,"files":[""],"text":[],"urls":[]})",
       "\"files\"[0] is not an absolute path: \"\""},
      {"a file URL for a file", R"({"version":1,"files":["file:///a"],"text":[],"urls":[]})",
       "\"files\"[0] is not an absolute path: file:///a"},
      {"a NUL in a file", R"({"version":1,"files":["/etc/passwd\u0000.png"],"text":[],"urls":[]})",
       "\"files\"[0] holds a NUL byte: \"/etc/passwd\\x00.png\""},
      {"a link without a scheme", R"({"version":1,"files":[],"text":[],"urls":["example.com/a"]})",
       "\"urls\"[0] is not a URL with a scheme: example.com/a"},
      {"a path for a link", R"({"version":1,"files":[],"text":[],"urls":["https://e.com","/a"]})",
       "\"urls\"[1] is not a URL with a scheme: /a"},
      {"a link that is not a URL", R"({"version":1,"files":[],"text":[],"urls":["https://e.com/a b"]})",
       "\"urls\"[0] is not a URL with a scheme: \"https://e.com/a b\""},
      {"an empty link", R"({"version":1,"files":[],"text":[],"urls":[""]})", "\"urls\"[0] is not a URL with a scheme"},
      {"deeply nested unknown member", "{\"version\":1," + good + ",\"x\":" + deep + "}",
       "is nested deeper than 32 levels"},
      {"very deeply nested", "{\"x\":" + veryDeep + "}", "is nested deeper than 32 levels"},
      {"very deeply nested array", veryDeep, "is an array, not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The view made from the string carries its full length, so bytes behind a NUL are parsed too.
    std::expected<ManifestContents, Error> read = parseManifest(c.bytes);
    ASSERT_FALSE(read) << "accepted";
    std::string message = read.error().message();
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    // A reason may quote text from the manifest, yet it has to stay on one line and, as checked
    // next, below 400 bytes.
    EXPECT_EQ(message.find('\n'), std::string::npos) << "one line: " << message;
    EXPECT_LT(message.size(), 400u) << message;
  }
}

// Tries both sides of the limit with arrays and again with objects, so that neither kind of
// nesting can be miscounted unnoticed.
TEST(ManifestReaderTest, NestingIsReadUpToTheLimitAndRefusedOneLevelPast) {
  const std::string good = R"("version":1,"files":["/a"],"text":[],"urls":[])";
  struct Case {
    const char* name;
    std::string member;  // A member the reader does not know, nested as deep as asked.
    bool accepted;
  };
  // The manifest object is the first level.
  const std::size_t inside = kDeepestManifestNesting - 1;
  // `inside` is 31: with the manifest object as level 1, 31 nested levels end exactly at the limit
  // of 32, and 32 of them go one past it.
  const Case cases[] = {
      {"arrays to the limit", std::string(inside, '[') + std::string(inside, ']'), true},
      {"arrays one past it", std::string(inside + 1, '[') + std::string(inside + 1, ']'), false},
      {"objects to the limit",
       [&] {
         std::string objects;
         // Opens 31 objects around the number 1, which adds no level of its own, and the return
         // closes as many.
         for (std::size_t i = 0; i < inside; ++i) objects += "{\"a\":";
         return objects + "1" + std::string(inside, '}');
       }(),
       true},
      {"objects one past it",
       [&] {
         std::string objects;
         // The <= gives one more turn than the loop above, 32 in all, to match the inside + 1
         // closing braces.
         for (std::size_t i = 0; i <= inside; ++i) objects += "{\"a\":";
         return objects + "1" + std::string(inside + 1, '}');
       }(),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The deep member comes last, after the four known ones, so an accepted manifest also shows
    // that skipping it ends at the right bracket.
    std::expected<ManifestContents, Error> read = parseManifest("{" + good + ",\"deep\":" + c.member + "}");
    if (c.accepted) {
      ASSERT_TRUE(read.has_value()) << read.error().message();
      // Skipping the unknown member must leave the lists read before it as they were.
      EXPECT_EQ(read->files, Strings{"/a"});
    } else {
      ASSERT_FALSE(read.has_value()) << "accepted";
      // Compared whole, unlike the fragments in the table above. The 32 is spelled out here and
      // there, so changing kDeepestManifestNesting means changing these texts as well.
      EXPECT_EQ(read.error().message(), "is nested deeper than 32 levels");
    }
  }
}

TEST(ManifestReaderTest, ARefusedStringIsShownCutShort) {
  // 100009 bytes without a leading slash, so the path is refused as relative and the reason has to
  // show it.
  std::string longPath = "relative/" + std::string(100000, 'x');
  std::expected<ManifestContents, Error> read =
      parseManifest(R"({"version":1,"files":[")" + longPath + R"("],"text":[],"urls":[]})");
  ASSERT_FALSE(read);
  // Quoting the path in full would take more than 100000 bytes, so this bound holds only if the
  // string is cut.
  EXPECT_LT(read.error().message().size(), 300u);
  // The dots at the end tell whoever reads the message that the string went on.
  EXPECT_TRUE(read.error().message().ends_with("...")) << read.error().message();
}

}  // namespace
}  // namespace zarvo
