/*
 * The biometric module: a plain C interface to a platform's secure key store
 * and fingerprint check. The application's bridge (biometric.hpp) is its only
 * caller.
 *
 * The module makes a P-256 key inside secure hardware whose every use needs a
 * fingerprint match, and hands back the shared secret of a key agreement
 * between that key and a throw-away software key. What the caller keeps (the
 * throw-away public key and the hardware key's opaque data) yields nothing
 * without the hardware and the user's finger.
 *
 * Linux has no such hardware: the module built into the application answers
 * "unsupported" from every function.
 *
 * Conventions: counts are signed pointer-sized integers, texts are
 * NUL-terminated UTF-8, every result is a 32-bit signed code. On failure a
 * function writes its failure text into the error buffer, cut to at most
 * capacity - 1 bytes (the cut may fall inside a multi-byte character) and
 * followed by a NUL byte; on success the error buffer is left as it was. The
 * caller hands in zero-filled buffers. All functions are synchronous; enrol
 * (when interactive) and derive block while the fingerprint dialog is open.
 */
#ifndef ZQ_NATIVE_BIOMETRIC_ZQ_BIOMETRIC_H
#define ZQ_NATIVE_BIOMETRIC_ZQ_BIOMETRIC_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of zq_bio_enroll and zq_bio_derive. */
enum {
  ZQ_BIO_OK = 0,
  ZQ_BIO_UNSUPPORTED = 1,       /* the system says biometry is not available or not enrolled */
  ZQ_BIO_CANCELLED = 2,         /* cancelled by the user or by the system */
  ZQ_BIO_FAILED = 3,            /* failed; the error text says why */
  ZQ_BIO_KEY_NOT_CREATED = 4    /* zq_bio_enroll only: the hardware key could not be made */
};

/* Codes of zq_bio_probe. */
enum {
  ZQ_BIO_PROBE_AVAILABLE = 0,
  ZQ_BIO_PROBE_UNSUPPORTED = 1,
  ZQ_BIO_PROBE_NOT_ENROLLED = 2,
  ZQ_BIO_PROBE_OFFLINE = 3,
  ZQ_BIO_PROBE_LOCKOUT = 4
};

/* Whether a fingerprint check can be made now. Never shows a dialog. */
int32_t zq_bio_probe(void);

/*
 * Makes a new hardware key and a throw-away software key.
 * prompt: reason text of the dialog; interactive: when true, the hardware side
 * of the key agreement is computed too (one dialog) and checked against the
 * software side, else no dialog is shown.
 * Out: the hardware key's data (key_data, at most key_data_capacity bytes, its
 * length in *key_data_length), the throw-away raw public key (64 bytes: X then
 * Y, big-endian) and the 32-byte shared secret.
 */
int32_t zq_bio_enroll(const char* prompt, bool interactive, uint8_t* key_data,
                      intptr_t key_data_capacity, intptr_t* key_data_length,
                      uint8_t* public_key, uint8_t* secret, char* error,
                      intptr_t error_capacity);

/*
 * Computes the shared secret again from the hardware key's data and the
 * throw-away public key; shows the fingerprint dialog with `prompt`.
 */
int32_t zq_bio_derive(const char* prompt, const uint8_t* key_data, intptr_t key_data_length,
                      const uint8_t* public_key, intptr_t public_key_length, uint8_t* secret,
                      char* error, intptr_t error_capacity);

#ifdef __cplusplus
}
#endif

#endif /* ZQ_NATIVE_BIOMETRIC_ZQ_BIOMETRIC_H */
