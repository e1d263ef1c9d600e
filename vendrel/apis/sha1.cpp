#include "apis/sha1.hpp"

#include "util/processor_share.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace vendrel::apis {
namespace {

// Unless told otherwise, OpenSSL's first initialisation registers a teardown of its global state at
// exit. Threads of the blocking pool are not joined at exit: one still hashing then uses state the
// teardown has freed, and one ending after it leaks its per-thread state, whose destructor the
// teardown removed. So the library is initialised without the teardown before its first use, and
// its state goes with the process.
void initialise_without_teardown()
{
    static const bool initialised = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    static_cast<void>(initialised);
}

} // namespace

void Sha1::ContextFree::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

Sha1::Sha1()
{
    initialise_without_teardown();
    context_.reset(EVP_MD_CTX_new());
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha1(), nullptr) != 1) {
        throw std::runtime_error("SHA-1 digest is unavailable");
    }
}

void Sha1::update(std::span<const std::uint8_t> bytes)
{
    EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
}

Sha1Digest Sha1::finish()
{
    Sha1Digest digest {};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
    return digest;
}

IoResult<Sha1Digest> sha1_of_rest(int fd, const std::stop_token& stop)
{
    Sha1 sha1;
    std::array<std::uint8_t, 65536> buffer;
    util::ProcessorTurns turns(stop);
    for (;;) {
        if (!turns.next()) {
            return std::make_error_code(std::errc::operation_canceled);
        }
        ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return last_os_error();
        }
        if (count == 0) {
            return sha1.finish();
        }
        sha1.update({buffer.data(), static_cast<std::size_t>(count)});
    }
}

} // namespace vendrel::apis
