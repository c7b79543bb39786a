// Helpers shared by the unit tests. Hex is decoded here, independently of the
// library's own hex code, so a fault there cannot hide in every test.
#pragma once

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "nostr/nostr_raii.hpp"

namespace test_support {

using bytes = std::vector<unsigned char>;
using bytes32 = std::array<unsigned char, 32>;
using bytes64 = std::array<unsigned char, 64>;

inline int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hex digit");
}

inline std::vector<unsigned char> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex length");
    std::vector<unsigned char> out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<unsigned char>(hex_digit(hex[2 * i]) * 16 + hex_digit(hex[2 * i + 1]));
    return out;
}

inline std::string to_hex(const unsigned char *p, size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

template <class Bytes> std::string to_hex(const Bytes &bytes) {
    return to_hex(reinterpret_cast<const unsigned char *>(std::data(bytes)), std::size(bytes));
}

// The buffer's bytes, or a valid pointer to nothing for an empty buffer (whose
// data() may be null, which the library refuses).
inline const unsigned char *non_null(const bytes &b) {
    static const unsigned char none[1] = {0};
    return b.empty() ? none : b.data();
}

inline std::string read_data_file(const std::string &name) {
    std::ifstream in(std::string(NOSTR_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open test data " + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Parses a JSON file from tests/data; throws when it is missing or malformed.
inline nostr::detail::json_ptr read_json_file(const std::string &name) {
    nostr::detail::json_ptr root(cJSON_Parse(read_data_file(name).c_str()));
    if (!root) throw std::runtime_error("malformed JSON in " + name);
    return root;
}

// JSON text written in a test; throws on a typo.
inline nostr::detail::json_ptr parse(const char *json) {
    nostr::detail::json_ptr item(cJSON_Parse(json));
    if (!item) throw std::invalid_argument(std::string("bad test JSON: ") + json);
    return item;
}

// The string member `name` of a JSON object, or "" when absent.
inline std::string json_string(const cJSON *object, const char *name) {
    const char *s = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(object, name));
    return s != nullptr ? s : "";
}

// The bytes written as hex in the string member `name` ("" gives none).
inline bytes hex_member(const cJSON *object, const char *name) {
    return from_hex(json_string(object, name));
}

// The elements of one array of a JSON file from tests/data, such as the
// "vectors" of a vector file; the parsed file lives as long as this object.
class json_cases {
  public:
    json_cases(const std::string &file, const char *array_name) : root_(read_json_file(file)) {
        const cJSON *array = cJSON_GetObjectItemCaseSensitive(root_.get(), array_name);
        if (!cJSON_IsArray(array)) throw std::runtime_error(file + " has no array " + array_name);
        for (const cJSON *item = array->child; item != nullptr; item = item->next)
            items_.push_back(item);
    }

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    std::size_t size() const { return items_.size(); }
    const cJSON *operator[](std::size_t i) const { return items_.at(i); }

  private:
    nostr::detail::json_ptr root_;
    std::vector<const cJSON *> items_;
};

} // namespace test_support
