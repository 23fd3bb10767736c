/*
 * Exercises the text protocol between page and shell. parse_message turns a JSON message into one
 * variant alternative per type and drops anything without an integer id. When an id is present but
 * the rest is wrong, it returns Malformed with a reason. The writers produce exact reply and event
 * JSON, and the script that hands such text to the page.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/bridge_protocol.hpp"

namespace kalmira::bridge {
namespace {

TEST(BridgeProtocol, ReadsEachKindOfMessage) {
  auto invoke = parse_message(R"({"type":"invoke","id":7,"cmd":"start_download","args":{"a":[1,"x"]}})");
  ASSERT_TRUE(invoke);
  const auto& call = std::get<Invoke>(*invoke);
  EXPECT_EQ(call.id, 7);
  EXPECT_EQ(call.command, "start_download");
  EXPECT_EQ(nlohmann::json::parse(call.arguments_json), nlohmann::json::parse(R"({"a":[1,"x"]})"));

  // A missing args member becomes the empty object text, so command handlers always receive an
  // object.
  auto no_args = parse_message(R"({"type":"invoke","id":8,"cmd":"close_app"})");
  ASSERT_TRUE(no_args);
  EXPECT_EQ(std::get<Invoke>(*no_args).arguments_json, "{}");

  auto listen = parse_message(R"({"type":"listen","id":1,"event":"download-progress"})");
  ASSERT_TRUE(listen);
  EXPECT_EQ(std::get<Listen>(*listen).event, "download-progress");

  auto unlisten = parse_message(R"({"type":"unlisten","id":2,"event":"done","subscription":5})");
  ASSERT_TRUE(unlisten);
  EXPECT_EQ(std::get<Unlisten>(*unlisten).subscription, 5);

  // Negative ids parse like any other integer.
  auto window = parse_message(R"({"type":"window","id":-1,"op":"start_dragging"})");
  ASSERT_TRUE(window);
  EXPECT_EQ(std::get<WindowOperation>(*window).id, -1);
  EXPECT_EQ(std::get<WindowOperation>(*window).operation, "start_dragging");
}

TEST(BridgeProtocol, MessagesWithoutAnIntegerIdAreDropped) {
  // Without an integer id no reply could be addressed, so each of these gives an empty result:
  // text that is not JSON, a value that is not an object, no id, a string or fractional id, or
  // truncated text.
  for (const char* text : {"", "not json", "[]", "42", R"("text")", R"({"type":"invoke","cmd":"close_app"})",
                           R"({"type":"invoke","id":"7","cmd":"close_app"})",
                           R"({"type":"invoke","id":1.5,"cmd":"close_app"})", R"({"type":"invoke","id":1,)"}) {
    EXPECT_FALSE(parse_message(text)) << text;
  }
}

TEST(BridgeProtocol, MalformedMessagesWithAnIdAreAnsweredWithTheReason) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {R"({"id":3})", "bad message: no type"},
      {R"({"type":"teleport","id":3})", "bad message: unknown type teleport"},
      {R"({"type":"invoke","id":3})", "bad message: no command name"},
      {R"({"type":"invoke","id":3,"cmd":7})", "bad message: no command name"},
      {R"({"type":"invoke","id":3,"cmd":"x","args":[1]})", "bad message: the arguments of a command must be an object"},
      {R"({"type":"listen","id":3})", "bad message: no event name"},
      {R"({"type":"unlisten","id":3,"event":"done"})", "bad message: no subscription"},
      {R"({"type":"window","id":3})", "bad message: no window operation"},
  };
  for (const auto& c : cases) {
    auto message = parse_message(c.text);
    ASSERT_TRUE(message) << c.text;
    // The id is kept so the page's pending call can be answered with the reason. A cmd of the
    // wrong type reads as absent.
    const auto& malformed = std::get<Malformed>(*message);
    EXPECT_EQ(malformed.id, 3);
    EXPECT_EQ(malformed.reason, c.reason);
  }
}

TEST(BridgeProtocol, WritesRepliesAndEnvelopes) {
  // These are compared as exact strings, so the member order type, id, then ok with value or error
  // is part of the format.
  EXPECT_EQ(reply_ok(4, "null"), R"({"type":"reply","id":4,"ok":true,"value":null})");
  EXPECT_EQ(reply_error(-1, "unknown command: \"x\""),
            R"({"type":"reply","id":-1,"ok":false,"error":"unknown command: \"x\""})");
  EXPECT_EQ(event_envelope("download-progress", 9, R"({"downloaded":1,"total":2})"),
            R"({"type":"event","event":"download-progress","id":9,"payload":{"downloaded":1,"total":2}})");
  // Bytes that are not UTF-8 still give valid JSON.
  EXPECT_FALSE(nlohmann::json::parse(reply_error(1, "bad \xff byte"), nullptr, false).is_discarded());
}

TEST(BridgeProtocol, DeliveryScriptCallsTheReceiverOnlyWhenThePageHasOne) {
  // The typeof guard makes delivery do nothing until the page has installed its receiver.
  EXPECT_EQ(delivery_script(R"({"type":"reply","id":1,"ok":true,"value":null})"),
            "typeof window.__kalmiraReceive === 'function' && "
            R"(window.__kalmiraReceive({"type":"reply","id":1,"ok":true,"value":null});)");
}

}  // namespace
}  // namespace kalmira::bridge
