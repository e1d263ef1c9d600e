#pragma once

#include "apis/io_result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>

struct evp_md_ctx_st;

namespace vendrel::apis {

using Sha1Digest = std::array<std::uint8_t, 20>;

// Incremental SHA-1 through OpenSSL.
class Sha1 {
public:
    Sha1();
    void update(std::span<const std::uint8_t> bytes);
    Sha1Digest finish();

private:
    struct ContextFree {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
};

// Digest of everything from the descriptor's current position to its end, computed on turns of
// the processors (util/processor_share.hpp); operation_canceled once `stop` is requested.
IoResult<Sha1Digest> sha1_of_rest(int fd, const std::stop_token& stop = {});

} // namespace vendrel::apis
