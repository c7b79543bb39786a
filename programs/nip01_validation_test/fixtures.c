/* The events the cases check, as single-line JSON texts. All share one pubkey and
 * list their members in the order kind, id, pubkey, created_at, tags, content, sig. */
#include "fixtures.h"

/* Each fixture stays on one line, as it is printed. */
/* clang-format off */

/* A valid kind-1 event with empty tags. */
const char fixture_valid_event_1[] =
    "{\"kind\":1,\"id\":\"f1e582c90f071c0110cc5bcac2dcc6d8c32250e3cc26fcbe93470d918f2ffaf0\",\"pubkey\":\"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4\",\"created_at\":1755599338,\"tags\":[],\"content\":\"Test event 1\",\"sig\":\"b9c7148e5a3e4ae1985a4b83a6317df72e2ef78dc4389063b7b83d5642aeccb5fb42f7e820ccfaf38c8077f9f6fef1fa1fd7d05c27c7fbc797cf53ee249ea640\"}";

/* A valid kind-1 event with two tags. */
const char fixture_valid_event_with_tags[] =
    "{\"kind\":1,\"id\":\"781bf3185479315350c4039f719c3a8859a1ebb21a4b04e0e649addf0ae4665b\",\"pubkey\":\"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4\",\"created_at\":1755599345,\"tags\":[[\"hello\",\"world\"],[\"test\",\"value\"]],\"content\":\"Test event with tags\",\"sig\":\"3a390ece9d746bd576cb8fbba6f9ed59730099781d0d414d1194f832ca072f23e7764935451a025399202e02f28a59fde2d4c25399e241f3de2ad0b3a4830d6a\"}";

/* A valid kind-0 event with empty content. */
const char fixture_valid_metadata_event[] =
    "{\"kind\":0,\"id\":\"a2ed5175224f6597bc3a553e91d6fcea2e13f199e56afc90ccecca1c890b308a\",\"pubkey\":\"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4\",\"created_at\":1640995200,\"tags\":[],\"content\":\"\",\"sig\":\"b9b2859ded73bbc010331145e2d297b30205d2b94d80ef0619077b687d53756b8d9eb3954ef1483b814059cd879c992153ca9d7b50dcf7053a3d530cd82fb884\"}";

/* The first event without its id member. */
const char fixture_missing_id_field[] =
    "{\"kind\":1,\"pubkey\":\"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4\",\"created_at\":1755599338,\"tags\":[],\"content\":\"Test event 1\",\"sig\":\"b9c7148e5a3e4ae1985a4b83a6317df72e2ef78dc4389063b7b83d5642aeccb5fb42f7e820ccfaf38c8077f9f6fef1fa1fd7d05c27c7fbc797cf53ee249ea640\"}";

/* The first event with the last two characters of pubkey cut off. */
const char fixture_invalid_pubkey_length[] =
    "{\"kind\":1,\"id\":\"f1e582c90f071c0110cc5bcac2dcc6d8c32250e3cc26fcbe93470d918f2ffaf0\",\"pubkey\":\"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7\",\"created_at\":1755599338,\"tags\":[],\"content\":\"Test event 1\",\"sig\":\"b9c7148e5a3e4ae1985a4b83a6317df72e2ef78dc4389063b7b83d5642aeccb5fb42f7e820ccfaf38c8077f9f6fef1fa1fd7d05c27c7fbc797cf53ee249ea640\"}";

/* The first event with kind -1. */
const char fixture_invalid_kind_negative[] =
    "{\"kind\":-1,\"id\":\"f1e582c90f071c0110cc5bcac2dcc6d8c32250e3cc26fcbe93470d918f2ffaf0\",\"pubkey\":\"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4\",\"created_at\":1755599338,\"tags\":[],\"content\":\"Test event 1\",\"sig\":\"b9c7148e5a3e4ae1985a4b83a6317df72e2ef78dc4389063b7b83d5642aeccb5fb42f7e820ccfaf38c8077f9f6fef1fa1fd7d05c27c7fbc797cf53ee249ea640\"}";

/* The first event with tags a string. */
const char fixture_invalid_tags_not_array[] =
    "{\"kind\":1,\"id\":\"f1e582c90f071c0110cc5bcac2dcc6d8c32250e3cc26fcbe93470d918f2ffaf0\",\"pubkey\":\"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4\",\"created_at\":1755599338,\"tags\":\"not an array\",\"content\":\"Test event 1\",\"sig\":\"b9c7148e5a3e4ae1985a4b83a6317df72e2ef78dc4389063b7b83d5642aeccb5fb42f7e820ccfaf38c8077f9f6fef1fa1fd7d05c27c7fbc797cf53ee249ea640\"}";

/* The first event with an id of 64 zeros; its signature is still the one of the true id. */
const char fixture_wrong_event_id[] =
    "{\"kind\":1,\"id\":\"0000000000000000000000000000000000000000000000000000000000000000\",\"pubkey\":\"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4\",\"created_at\":1755599338,\"tags\":[],\"content\":\"Test event 1\",\"sig\":\"b9c7148e5a3e4ae1985a4b83a6317df72e2ef78dc4389063b7b83d5642aeccb5fb42f7e820ccfaf38c8077f9f6fef1fa1fd7d05c27c7fbc797cf53ee249ea640\"}";

/* The first event with a sig of "deadbeef" sixteen times. */
const char fixture_invalid_signature[] =
    "{\"kind\":1,\"id\":\"f1e582c90f071c0110cc5bcac2dcc6d8c32250e3cc26fcbe93470d918f2ffaf0\",\"pubkey\":\"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4\",\"created_at\":1755599338,\"tags\":[],\"content\":\"Test event 1\",\"sig\":\"deadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeef\"}";

/* The private key of the event the integration case creates. */
const char integration_private_key_hex[] =
    "5c0e8a3b17d4f62e9b085c7d3a1f46e2b9d07c5a8e3f1b6d402c9e7a5b8d1f30";

/* clang-format on */
