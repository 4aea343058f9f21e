// Fixed ECDSA P-256 key pairs made with openssl for the tests, and a
// signature openssl made with the first over the bytes "abc".  Test code.
#pragma once

namespace kestrin::testing {

// `openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256`
inline constexpr const char* kSigningKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgxiLJWvpCoc+WnnHq\n"
    "s4NnRZAusvVjJQOPsmB8vxyrIMqhRANCAASlzQMIXJZf+ob+uisfkuo/UPsOHIje\n"
    "dwhi+uS2xACPtMTqJ2xiqHeSKAvtTyGAaywd4uvngrvpYKs3Q0Ums8i7\n"
    "-----END PRIVATE KEY-----\n";
// The same key as `openssl ec` writes it.
inline constexpr const char* kSigningKeyEcForm =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MHcCAQEEIMYiyVr6QqHPlp5x6rODZ0WQLrL1YyUDj7JgfL8cqyDKoAoGCCqGSM49\n"
    "AwEHoUQDQgAEpc0DCFyWX/qG/rorH5LqP1D7DhyI3ncIYvrktsQAj7TE6idsYqh3\n"
    "kigL7U8hgGssHeLr54K76WCrN0NFJrPIuw==\n"
    "-----END EC PRIVATE KEY-----\n";
// `openssl pkey -pubout` of kSigningKey.
inline constexpr const char* kVerifyingKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEpc0DCFyWX/qG/rorH5LqP1D7DhyI\n"
    "3ncIYvrktsQAj7TE6idsYqh3kigL7U8hgGssHeLr54K76WCrN0NFJrPIuw==\n"
    "-----END PUBLIC KEY-----\n";
// The public half of another P-256 key pair.
inline constexpr const char* kOtherVerifyingKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEsSFkFAhOj3y+WtTamZDrY2evVnec\n"
    "/PXXlz2a6q1D7eqP0fND8itKVo5GpvC0m/UESMVIDHLFuxVmqB/aWhrgmA==\n"
    "-----END PUBLIC KEY-----\n";
// A public key on the curve P-384.
inline constexpr const char* kP384VerifyingKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAERMqlbOSzypYpv5nneEnVtE/cIR1XD2ml\n"
    "FfuyC6mTJ5wNQM7IJIfPPomfRDyvvSmOJjSz3ZIwm25yNlcf+HTt69RLzKDBpRIM\n"
    "y/y/4U1Rh4lxUBq9p9tLx/P3NYl+Xfii\n"
    "-----END PUBLIC KEY-----\n";
// `openssl dgst -sha256 -sign` with kSigningKey over "abc": r has a sign
// byte, s has none.
inline constexpr unsigned char kAbcSignature[] = {
    0x30, 0x45, 0x02, 0x21, 0x00, 0xba, 0xaf, 0x47, 0x85, 0xd4, 0xee, 0xa2, 0xa4, 0x59, 0x61, 0x90, 0x50, 0xa4,
    0x0b, 0x0f, 0x3c, 0xdb, 0x09, 0xf3, 0x94, 0x8e, 0x26, 0x4f, 0xd0, 0x07, 0x99, 0xa0, 0xab, 0x99, 0x87, 0x2c,
    0x49, 0x02, 0x20, 0x7c, 0x20, 0x11, 0x6e, 0x3a, 0x02, 0xca, 0x07, 0x7a, 0x99, 0x95, 0x8e, 0xe2, 0x48, 0x22,
    0x6b, 0x76, 0xb4, 0xc7, 0x0b, 0xb5, 0x8e, 0x50, 0x16, 0xe3, 0x9e, 0x48, 0xea, 0x75, 0x97, 0x83, 0x82};

}  // namespace kestrin::testing
