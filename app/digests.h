// Digests of a file's bytes: MD5 and SHA-256 as collections list them
// (OpenSSL's, when the build found it), and a fingerprint that tells files
// apart for --duplicates in every build.
#ifndef NOXTUNE_DIGESTS_H
#define NOXTUNE_DIGESTS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Whether md5 and sha256 are there (built with OpenSSL's libcrypto).
bool havedigests();

// MD5 and SHA-256 of bytes given in pieces; empty texts in a build without
// them.
class filedigests {
public:
    filedigests();
    ~filedigests();
    filedigests(const filedigests&) = delete;
    filedigests& operator=(const filedigests&) = delete;

    void add(const void* data, size_t n);
    // Lower-case hex; each may be asked once, after the last add.
    std::string md5();
    std::string sha256();

private:
    struct state;
    std::unique_ptr<state> state_;
};

// A 128-bit fingerprint of bytes given in pieces: SHA-256 cut to 128 bits
// where the build has it, else FNV-1a of 128 bits. Files with the same
// fingerprint are taken for the same (a chance of about 2^-64 even among
// billions of files, as long as nobody crafts one).
class fingerprint {
public:
    fingerprint();
    ~fingerprint();
    fingerprint(const fingerprint&) = delete;
    fingerprint& operator=(const fingerprint&) = delete;

    void add(const void* data, size_t n);
    // 32 hex digits; asked once, after the last add.
    std::string hex();

private:
    struct state;
    std::unique_ptr<state> state_;
};

#endif
