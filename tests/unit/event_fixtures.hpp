// The fixture events of the validation executable: three valid events signed
// by other NIP-01 software, one with a wrong id and one with a wrong signature.
// All share one pubkey and keep the member order kind, id, pubkey, created_at,
// tags, content, sig.
#pragma once

namespace event_fixtures {

inline constexpr const char *valid_basic =
    R"({"kind":1,"id":"f1e582c90f071c0110cc5bcac2dcc6d8c32250e3cc26fcbe93470d918f2ffaf0","pubkey":"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4","created_at":1755599338,"tags":[],"content":"Test event 1","sig":"b9c7148e5a3e4ae1985a4b83a6317df72e2ef78dc4389063b7b83d5642aeccb5fb42f7e820ccfaf38c8077f9f6fef1fa1fd7d05c27c7fbc797cf53ee249ea640"})";

inline constexpr const char *valid_with_tags =
    R"({"kind":1,"id":"781bf3185479315350c4039f719c3a8859a1ebb21a4b04e0e649addf0ae4665b","pubkey":"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4","created_at":1755599345,"tags":[["hello","world"],["test","value"]],"content":"Test event with tags","sig":"3a390ece9d746bd576cb8fbba6f9ed59730099781d0d414d1194f832ca072f23e7764935451a025399202e02f28a59fde2d4c25399e241f3de2ad0b3a4830d6a"})";

inline constexpr const char *valid_metadata =
    R"({"kind":0,"id":"a2ed5175224f6597bc3a553e91d6fcea2e13f199e56afc90ccecca1c890b308a","pubkey":"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4","created_at":1640995200,"tags":[],"content":"","sig":"b9b2859ded73bbc010331145e2d297b30205d2b94d80ef0619077b687d53756b8d9eb3954ef1483b814059cd879c992153ca9d7b50dcf7053a3d530cd82fb884"})";

// valid_basic with its id replaced by 64 zeros.
inline constexpr const char *wrong_id =
    R"({"kind":1,"id":"0000000000000000000000000000000000000000000000000000000000000000","pubkey":"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4","created_at":1755599338,"tags":[],"content":"Test event 1","sig":"b9c7148e5a3e4ae1985a4b83a6317df72e2ef78dc4389063b7b83d5642aeccb5fb42f7e820ccfaf38c8077f9f6fef1fa1fd7d05c27c7fbc797cf53ee249ea640"})";

// valid_basic with its sig replaced by "deadbeef" sixteen times.
inline constexpr const char *wrong_signature =
    R"({"kind":1,"id":"f1e582c90f071c0110cc5bcac2dcc6d8c32250e3cc26fcbe93470d918f2ffaf0","pubkey":"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4","created_at":1755599338,"tags":[],"content":"Test event 1","sig":"deadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeef"})";

inline constexpr const char *valid_basic_id =
    "f1e582c90f071c0110cc5bcac2dcc6d8c32250e3cc26fcbe93470d918f2ffaf0";
inline constexpr const char *valid_with_tags_id =
    "781bf3185479315350c4039f719c3a8859a1ebb21a4b04e0e649addf0ae4665b";
inline constexpr const char *valid_metadata_id =
    "a2ed5175224f6597bc3a553e91d6fcea2e13f199e56afc90ccecca1c890b308a";

} // namespace event_fixtures
