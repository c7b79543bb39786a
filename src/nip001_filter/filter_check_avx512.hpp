// Filter checking and matching compiled for AVX-512 (F and BW); call only
// where cpu_has_avx512bw().
#pragma once

#include <cjson/cJSON.h>

namespace nostr::detail {

int filter_validate_avx512(const cJSON *filter) noexcept;
int filter_matches_avx512(const cJSON *filter, const cJSON *event) noexcept;
int filters_match_avx512(const cJSON *filters, const cJSON *event) noexcept;

} // namespace nostr::detail
