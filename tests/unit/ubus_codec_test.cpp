/*
 * Pins the blobmsg wire format and its JSON form from both sides: JSON text or typed values go
 * into a BlobBuilder, and the bytes are compared with hex literals or printed again and compared
 * as text. The frame tests work one layer lower, feeding built or broken bytes to FrameReader and
 * reading attributes back through parse_attrs. Malformed input must be refused, skipped or cut
 * without spoiling what surrounds it. The tests share a few small helpers and no state, so their
 * order doesn't matter.
 */
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host/ubus/blobmsg_json.h"
#include "platform/host/ubus/ubus_proto.h"

namespace portelect::ubus {
namespace {

// Blanks and newlines are skipped between bytes, so a literal can be grouped freely as long as no
// byte is split: "0018 83" gives 0x00, 0x18, 0x83. A single digit left at the end is dropped.
std::vector<uint8_t> hex(const std::string &text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ' || text[i] == '\n') {
      ++i;
      continue;
    }
    out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// The result starts with the four-byte header of the outer attribute. A refused text marks the
// test as failed but doesn't stop it, so the caller's comparison still runs.
std::vector<uint8_t> encode(const char *json) {
  BlobBuilder b;
  EXPECT_TRUE(blobmsg_add_json(b, json)) << json;
  return b.bytes();
}

// Expects bytes with their outer header. An indent of -1 prints compactly, 0 prints one member per
// line starting at the outermost level.
std::string format(const std::vector<uint8_t> &bytes, int indent) {
  std::string out;
  EXPECT_TRUE(blobmsg_format_json(bytes.data(), bytes.size(), true, indent, out));
  return out;
}

const char *kRoute = R"({"route":[{"target":"0.0.0.0","nexthop":"10.0.0.1"}]})";

TEST(BlobmsgCodec, EncodesTheWorkedExamplesByteForByte) {
  // The outer length 0x18 is 24: a 4-byte header and a 20-byte member. The member says 0x13, 19
  // bytes: 4 of header, 8 for the name (two length bytes, "wan", its NUL, two of padding) and 7
  // for "eth0.2" with its NUL. The last padding byte counts in the outer length but not in the
  // member's own.
  EXPECT_EQ(encode(R"({"wan":"eth0.2"})"),
            hex("00000018 83000013 00037761 6e000000 65746830 2e320000"));
  // The table inside the array has an empty name, which still takes four bytes: a zero length, the
  // NUL and padding.
  EXPECT_EQ(encode(kRoute), hex("0000004c 81000048 0005726f 75746500"
                                "8200003c 00000000 83000018 00067461"
                                "72676574 00000000 302e302e 302e3000"
                                "83000019 00076e65 7874686f 70000000"
                                "31302e30 2e302e31 00000000"));
}

TEST(BlobmsgCodec, DecodesTheWorkedExamplesCompactAndIndented) {
  auto a = encode(R"({"wan":"eth0.2"})");
  auto b = encode(kRoute);
  EXPECT_EQ(format(a, -1), R"({"wan":"eth0.2"})");
  EXPECT_EQ(format(b, -1), kRoute);
  // The indented form also puts a blank after the colon, which the compact form doesn't.
  EXPECT_EQ(format(a, 0), "{\n\t\"wan\": \"eth0.2\"\n}");
  EXPECT_EQ(format(b, 0),
            "{\n\t\"route\": [\n\t\t{\n\t\t\t\"target\": \"0.0.0.0\",\n\t\t\t\"nexthop\": "
            "\"10.0.0.1\"\n\t\t}\n\t]\n}");
}

TEST(BlobmsgCodec, ScalarEncodingsAndTheirJson) {
  struct Case {
    const char *what;
    std::vector<uint8_t> want;
    void (*add)(BlobBuilder &);
  };
  // Numbers are big-endian and an attribute's length leaves out its trailing padding: "b1" takes 4
  // + 8 + 1 = 13 bytes, hence 0x0d, followed by three zero bytes.
  const Case cases[] = {
      {"bool", hex("8700000d 00026231 00000000 01000000"),
       [](BlobBuilder &b) { b.msg_u8("b1", 1); }},
      {"int16", hex("8600000e 00036931 36000000 fffe0000"),
       [](BlobBuilder &b) { b.msg_u16("i16", uint16_t(-2)); }},
      {"int32", hex("85000010 00036933 32000000 fffffffb"),
       [](BlobBuilder &b) { b.msg_u32("i32", uint32_t(-5)); }},
      {"int64", hex("84000014 00036936 34000000 00000012 3456789a"),
       [](BlobBuilder &b) { b.msg_u64("i64", 0x123456789aULL); }},
      {"double", hex("88000010 00016400 3ff80000 00000000"),
       [](BlobBuilder &b) { b.msg_double("d", 1.5); }},
      {"null", hex("80000008 00016e00"), [](BlobBuilder &b) { b.msg_null("n"); }},
      {"noname", hex("8300000f 00000000 6e6f6e61 6d650000"),
       [](BlobBuilder &b) { b.msg_string("", "noname"); }},
      {"empty table", hex("82000008 00000000"),
       [](BlobBuilder &b) { b.msg_close(b.msg_open(false, "")); }},
  };
  for (const Case &c : cases) {
    BlobBuilder b;
    c.add(b);
    // Compares the children without the outer header, so the expected bytes are those of the
    // single member.
    EXPECT_EQ(std::vector<uint8_t>(b.children(), b.children() + b.children_len()), c.want)
        << c.what;
  }

  BlobBuilder all;
  all.msg_u8("b1", 1);
  all.msg_u8("b0", 0);
  // An int8 prints as a boolean, and a value other than 0 or 1 still prints as true.
  all.msg_u8("b7", 7);
  all.msg_u16("i16", uint16_t(-2));
  all.msg_u32("i32", uint32_t(-5));
  all.msg_u64("i64", 0x123456789aULL);
  all.msg_double("d", 1.5);
  all.msg_null("n");
  all.msg_string("esc", "a\"b\\c/\n\t\r\b\f\x01\x7f\xc3\xa9");
  // A member without a name prints as a bare value, even inside braces.
  all.msg_string("", "noname");
  EXPECT_EQ(
      format(all.bytes(), -1),
      "{\"b1\":true,\"b0\":false,\"b7\":true,\"i16\":-2,\"i32\":-5,\"i64\":78187493530,"
      "\"d\":1.500000,\"n\":null,\"esc\":\"a\\\"b\\\\c/\\n\\t\\r\\b\\u000c\\u0001\x7f\xc3\xa9\","
      "\"noname\"}");
}

TEST(BlobmsgCodec, JsonValuesMapToTheirBlobmsgTypes) {
  // The size of the number picks the type: 5000000000 doesn't fit 32 bits and becomes INT64. 1.0
  // stays a double although it is whole, and null becomes UNSPEC.
  auto bytes = encode(R"({"a":1,"b":5000000000,"c":true,"d":1.0,"e":null,"f":-1,"g":[],"h":{}})");
  std::vector<unsigned> types;
  BlobAttr top{bytes.data()};
  BlobIter it(top.data(), top.len());
  BlobAttr a;
  while (it.next(a)) types.push_back(a.id());
  EXPECT_EQ(types,
            (std::vector<unsigned>{BLOBMSG_TYPE_INT32, BLOBMSG_TYPE_INT64, BLOBMSG_TYPE_INT8,
                                   BLOBMSG_TYPE_DOUBLE, BLOBMSG_TYPE_UNSPEC, BLOBMSG_TYPE_INT32,
                                   BLOBMSG_TYPE_ARRAY, BLOBMSG_TYPE_TABLE}));
}

TEST(BlobmsgCodec, RefusesJsonThatIsNotAnObject) {
  // Valid JSON is not enough: an array, a string and a number parse but have no member names to
  // store, so they are refused like broken text.
  for (const char *bad : {"{bad", "[1]", "\"x\"", "5", ""}) {
    BlobBuilder b;
    EXPECT_FALSE(blobmsg_add_json(b, bad)) << bad;
  }
}

// The long example of the ubus tool's output: escapes, doubles, booleans,
// int64, null, a nested array and an empty table, indented.
TEST(BlobmsgCodec, RoundTripMatchesTheUbusCallOutput) {
  auto bytes = encode(
      "{\"s\":\"a\\\"b\\\\c\\u0001\xc3\xa9\",\"d\":2.5,\"b\":true,\"big\":-9000000000,\"nul\":null,"
      "\"arr\":[1,\"x\",false],\"t\":{}}");
  EXPECT_EQ(
      format(bytes, 0),
      "{\n\t\"s\": \"a\\\"b\\\\c\\u0001\xc3\xa9\",\n\t\"d\": 2.500000,\n\t\"b\": true,\n\t"
      "\"big\": -9000000000,\n\t\"nul\": null,\n\t\"arr\": [\n\t\t1,\n\t\t\"x\",\n\t\tfalse\n\t],"
      "\n\t\"t\": {\n\t\t\n\t}\n}");
  // An empty container isn't special when indented: the line for its members is still opened,
  // giving a newline, a tab and another newline between the braces.
  BlobBuilder empty;
  EXPECT_EQ(format(empty.bytes(), 0), "{\n\t\n}");
  EXPECT_EQ(format(empty.bytes(), -1), "{}");
}

TEST(BlobmsgCodec, DoublesPrintLikePercentLf) {
  struct Case {
    double v;
    std::string want;
  };
  const Case cases[] = {
      {-0.25, "-0.250000"},
      {1e-7, "0.000000"},
      {1e300, "1" + std::string(300, '0') + ".000000"},
  };
  for (const Case &c : cases) {
    BlobBuilder b;
    b.msg_double("", c.v);
    std::string out;
    ASSERT_TRUE(blobmsg_format_json(b.head(), true, -1, out));
    // Lower digits of 1e300 are the binary value's: compare the shape only.
    if (c.v == 1e300) {
      // The two extra characters are the braces: 1 + 300 digits + 7 for the fraction, plus 2, is
      // 310.
      EXPECT_EQ(out.size(), c.want.size() + 2);
      EXPECT_EQ(out.substr(out.size() - 8), ".000000}");
    } else {
      EXPECT_EQ(out, "{" + c.want + "}");
    }
  }
}

// Invalid elements are skipped but the comma before them stays, as in
// libblobmsg_json; a top-level ARRAY prints with brackets.
TEST(BlobmsgCodec, InvalidElementsAreSkippedKeepingTheirComma) {
  // Three bad members sit between two good ones. Each adds its comma and no text, and "b" adds its
  // own, which makes four in a row.
  BlobBuilder b;
  b.msg_u32("a", 1);
  b.msg_field(BLOBMSG_TYPE_INT32, "bad", "\x01\x02", 2);  // wrong size
  b.msg_field(BLOBMSG_TYPE_STRING, "unterminated", "abc", 3);
  b.msg_field(9, "type9", "", 0);
  b.msg_u32("b", 2);
  EXPECT_EQ(format(b.bytes(), -1), "{\"a\":1,,,,\"b\":2}");

  BlobBuilder arr;
  // msg_open returns the position that msg_close needs to fill in the length; true opens an array,
  // false a table.
  size_t c = arr.msg_open(true, "list");
  arr.msg_u32("ignored", 7);
  arr.msg_string("", "x");
  arr.msg_close(c);
  // Takes the array out of the builder's outer attribute, so that it is itself the top-level
  // element being printed.
  BlobIter it(arr.children(), arr.children_len());
  BlobAttr list;
  ASSERT_TRUE(it.next(list));
  std::string out;
  // With true the value is printed alone, with false its name comes first. Names of array members
  // are left out either way, and the output string is replaced, not appended to.
  ASSERT_TRUE(blobmsg_format_json(list, true, -1, out));
  EXPECT_EQ(out, "[7,\"x\"]");
  ASSERT_TRUE(blobmsg_format_json(list, false, -1, out));
  EXPECT_EQ(out, "\"list\":[7,\"x\"]");
}

TEST(BlobmsgCodec, IndentStopsAtSixteenTabs) {
  // Eighteen arrays inside one object make 19 levels, so without a limit the innermost lines would
  // start with up to 19 tabs.
  std::string json = std::string(18, '[');
  json = "{\"a\":" + json + std::string(18, ']') + "}";
  BlobBuilder b;
  // json-c refuses more than 32 levels; 19 is fine.
  ASSERT_TRUE(blobmsg_add_json(b, json.c_str()));
  std::string out;
  ASSERT_TRUE(blobmsg_format_json(b.head(), true, 0, out));
  EXPECT_NE(out.find("\n" + std::string(16, '\t') + "["), std::string::npos);
  EXPECT_EQ(out.find(std::string(17, '\t')), std::string::npos);
}

TEST(BlobmsgCodec, HostileLengthsAndNestingAreBounded) {
  // A header claiming more than is there.
  auto over = hex("00000040 83000013 00037761");
  std::string out;
  // The header claims 0x40, 64 bytes, but the buffer holds 12. A bad outer length fails the call.
  EXPECT_FALSE(blobmsg_format_json(over.data(), over.size(), true, -1, out));
  // A child claiming more than its parent holds ends the walk.
  auto child = hex("00000010 85000100 00016100 00000001");
  // The outer length is right here; the child claims 256 bytes where 12 are left. The call
  // succeeds and prints what came before the bad child, which is nothing.
  EXPECT_TRUE(blobmsg_format_json(child.data(), child.size(), true, -1, out));
  EXPECT_EQ(out, "{}");
  // Name length beyond the attribute: skipped.
  auto name = hex("0000000c 85000008 00ff6100");
  // The name claims 255 bytes inside an attribute of 8.
  EXPECT_TRUE(blobmsg_format_json(name.data(), name.size(), true, -1, out));
  EXPECT_EQ(out, "{}");
  // A hundred thousand nested tables neither overflow the stack nor fail.
  const size_t depth = 100000;
  // A level is eight bytes: a header and an empty name, left zero by the vector. Level i reaches
  // from its own header to the end of the buffer, so lengths fall from 800000 to 8.
  std::vector<uint8_t> deep(4 + depth * 8);
  put_be32(deep.data(), uint32_t(deep.size()));
  for (size_t i = 0; i < depth; ++i) {
    uint8_t *p = deep.data() + 4 + i * 8;
    put_be32(p,
             BLOB_ATTR_EXTENDED | (BLOBMSG_TYPE_TABLE << 24) | uint32_t(deep.size() - 4 - i * 8));
  }
  EXPECT_TRUE(blobmsg_format_json(deep.data(), deep.size(), true, -1, out));
  // Checks just the beginning, since the depth at which printing stops isn't fixed here.
  EXPECT_EQ(out.substr(0, 3), "{{{");
}

TEST(BlobmsgCodec, ACutDeepMemberLeavesTheTextJson) {
  BlobBuilder b;
  std::vector<size_t> open;
  // Arrays and tables alternate, so a cut has to close both kinds of bracket in the right order.
  // They are closed innermost first below, as an outer length covers the inner ones.
  for (int i = 0; i < 200; ++i) open.push_back(b.msg_open(i % 2 == 0, "x"));
  while (!open.empty()) {
    b.msg_close(open.back());
    open.pop_back();
  }
  b.msg_string("state", "connected");
  std::string out;
  ASSERT_TRUE(blobmsg_format_json(b.data(), b.size(), true, -1, out));
  // The tokener's default of 32 levels might refuse the nested text for its depth alone; 256
  // leaves broken brackets as the reason for a failure.
  json_tokener *tok = json_tokener_new_ex(256);
  json_object *obj = json_tokener_parse_ex(tok, out.c_str(), int(out.size()));
  json_object *state = nullptr;
  EXPECT_TRUE(json_object_object_get_ex(obj, "state", &state)) << out.substr(out.size() - 80);
  // The member and its string belong to obj, so they are used before obj is released and not
  // released themselves.
  EXPECT_STREQ(json_object_get_string(state), "connected");
  json_object_put(obj);
  json_tokener_free(tok);
}

TEST(UbusFrames, ReassemblesSplitFramesAndRejectsBadLengths) {
  BlobBuilder b;
  b.put_string(UBUS_ATTR_OBJPATH, "test");
  auto frame = build_frame(UBUS_MSG_LOOKUP, 7, 0, b);
  FrameReader r;
  Message m;
  for (size_t i = 0; i < frame.size(); ++i) {
    // Asked before each byte, so even a frame lacking its last byte must not come out as a
    // message.
    EXPECT_EQ(r.next(m), FrameReader::kNeedMore);
    r.feed(&frame[i], 1);
  }
  ASSERT_EQ(r.next(m), FrameReader::kMessage);
  EXPECT_EQ(m.hdr.type, UBUS_MSG_LOOKUP);
  EXPECT_EQ(m.hdr.seq, 7);
  MsgAttrs a = parse_attrs(m.body());
  ASSERT_TRUE(a[UBUS_ATTR_OBJPATH]);
  EXPECT_STREQ(a[UBUS_ATTR_OBJPATH].str(), "test");

  struct Bad {
    const char *what;
    std::vector<uint8_t> bytes;
  };
  // The last word is the payload length. 2 is less than an attribute's own header, and 0x00100001
  // is one byte over 1 MiB. Both are refused from the header alone, before payload arrives.
  const Bad bad[] = {
      {"payload length below 4", hex("00040001 00000000 00000002")},
      {"payload beyond the maximum", hex("00040001 00000000 00100001")},
  };
  for (const Bad &c : bad) {
    FrameReader rr;
    rr.feed(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(rr.next(m), FrameReader::kError) << c.what;
    EXPECT_FALSE(rr.error().empty());
  }
}

TEST(UbusFrames, AttributesFailingTheirTypeCheckAreAbsentAndTheLastWins) {
  BlobBuilder b;
  b.put_u32(UBUS_ATTR_OBJID, 1);
  b.put_u32(UBUS_ATTR_OBJID, 2);
  b.put_raw(UBUS_ATTR_STATUS, "\0\0", 2);  // not 4 bytes
  b.put_raw(UBUS_ATTR_METHOD, "abc", 3);   // no NUL
  b.put_raw(UBUS_ATTR_MAX + 3, "zz", 2);   // beyond the table
  // Attributes land in a slot by id, so the second OBJID replaces the first. A slot that stayed
  // empty tests false and should be tested before it is read.
  MsgAttrs a = parse_attrs(b.head());
  ASSERT_TRUE(a[UBUS_ATTR_OBJID]);
  EXPECT_EQ(a[UBUS_ATTR_OBJID].u32(), 2u);
  EXPECT_FALSE(a[UBUS_ATTR_STATUS]);
  EXPECT_FALSE(a[UBUS_ATTR_METHOD]);
}

TEST(UbusFrames, StatusTexts) {
  EXPECT_EQ(ubus_strerror(0), "Success");
  EXPECT_EQ(ubus_strerror(7), "Request timed out");
  EXPECT_EQ(ubus_strerror(12), "Parsing message data failed");
  // A code without a text is printed as a number. Negative codes are not turned around here,
  // unlike in the service's strerror.
  EXPECT_EQ(ubus_strerror(14), "Unknown error: 14");
  EXPECT_EQ(ubus_strerror(-2), "Unknown error: -2");
}

}  // namespace
}  // namespace portelect::ubus
