/*
 * Turns bytes handed over in pieces into hex text, with the state behind both classes chosen at
 * build time. With NOXTUNE_DIGESTS each piece goes into OpenSSL contexts; without it filedigests
 * ignores its input and fingerprint computes FNV-1a itself. The text must be asked for after the
 * last add, since finishing ends an OpenSSL context.
 */
#include "digests.h"

#if NOXTUNE_DIGESTS
#include <openssl/evp.h>
#endif

namespace {

std::string hexof(const unsigned char* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        // High nibble first: 0x3A becomes "3a".
        out += digits[p[i] >> 4];
        out += digits[p[i] & 0x0F];
    }
    return out;
}

#if NOXTUNE_DIGESTS
// One digest over EVP; a context that could not be made (no memory) gives
// an empty text.
class evpdigest {
public:
    explicit evpdigest(const EVP_MD* md) : ctx_(EVP_MD_CTX_new())
    {
        // A null context marks failure from here on: add then does nothing and finish returns 0.
        if (ctx_ != nullptr && EVP_DigestInit_ex(ctx_, md, nullptr) != 1) {
            EVP_MD_CTX_free(ctx_);
            ctx_ = nullptr;
        }
    }
    ~evpdigest() { EVP_MD_CTX_free(ctx_); }
    evpdigest(const evpdigest&) = delete;
    evpdigest& operator=(const evpdigest&) = delete;

    void add(const void* data, size_t n)
    {
        // Dropping the context after a failed update keeps a digest of partial input from being
        // returned.
        if (ctx_ != nullptr && n > 0 && EVP_DigestUpdate(ctx_, data, n) != 1) {
            EVP_MD_CTX_free(ctx_);
            ctx_ = nullptr;
        }
    }
    // The digest's bytes (at most EVP_MAX_MD_SIZE) into out; their count, 0 on failure.
    unsigned finish(unsigned char* out)
    {
        unsigned n = 0;
        if (ctx_ == nullptr || EVP_DigestFinal_ex(ctx_, out, &n) != 1)
            n = 0;
        return n;
    }
    std::string hex()
    {
        unsigned char out[EVP_MAX_MD_SIZE];
        return hexof(out, finish(out));
    }

private:
    EVP_MD_CTX* ctx_;
};
#endif

}  // namespace

#if NOXTUNE_DIGESTS
bool havedigests() { return true; }

struct filedigests::state {
    evpdigest md5{EVP_md5()};
    evpdigest sha256{EVP_sha256()};
};

void filedigests::add(const void* data, size_t n)
{
    state_->md5.add(data, n);
    state_->sha256.add(data, n);
}
std::string filedigests::md5() { return state_->md5.hex(); }
std::string filedigests::sha256() { return state_->sha256.hex(); }

struct fingerprint::state {
    evpdigest sha256{EVP_sha256()};
};

void fingerprint::add(const void* data, size_t n) { state_->sha256.add(data, n); }
std::string fingerprint::hex()
{
    unsigned char out[EVP_MAX_MD_SIZE];
    const unsigned n = state_->sha256.finish(out);
    // 16 of the 32 bytes give 32 digits, matching the cut gather makes from sha256; after a
    // failure n is 0 and the text empty.
    return hexof(out, n < 16 ? n : 16);
}
#else
bool havedigests() { return false; }

struct filedigests::state {};
void filedigests::add(const void*, size_t) {}
std::string filedigests::md5() { return ""; }
std::string filedigests::sha256() { return ""; }

struct fingerprint::state {
    // FNV-1a of 128 bits: offset basis and prime as the algorithm gives them.
    unsigned __int128 value =
        (static_cast<unsigned __int128>(0x6c62272e07bb0142ULL) << 64) | 0x62b821756295c58dULL;
};

void fingerprint::add(const void* data, size_t n)
{
    const unsigned __int128 prime = (static_cast<unsigned __int128>(1) << 88) | 0x13B;
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
        // FNV-1a needs the xor before the multiplication, which wraps modulo 2^128.
        state_->value ^= p[i];
        state_->value *= prime;
    }
}
std::string fingerprint::hex()
{
    unsigned char out[16];
    // Most significant byte first, by shifts of 120 down to 0, so the text is the same on any byte
    // order.
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<unsigned char>(state_->value >> (8 * (15 - i)));
    return hexof(out, 16);
}
#endif

// Constructors and destructors stand here because unique_ptr needs the complete state to delete
// it.
filedigests::filedigests() : state_(new state) {}
filedigests::~filedigests() = default;
fingerprint::fingerprint() : state_(new state) {}
fingerprint::~fingerprint() = default;
