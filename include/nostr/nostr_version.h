/* The version of libnostr these headers belong to. The build reads the
 * version from the three numbers below. */
#ifndef NOSTR_VERSION_H
#define NOSTR_VERSION_H

#define NOSTR_VERSION_MAJOR 0
#define NOSTR_VERSION_MINOR 1
#define NOSTR_VERSION_PATCH 0
#define NOSTR_VERSION_STRING "0.1.0"

#ifdef __cplusplus
extern "C" {
#endif

/* Returns the version of the library linked at run time, "MAJOR.MINOR.PATCH":
 * a static, constant text, never NULL. It can differ from NOSTR_VERSION_STRING
 * when a program runs against another build of the shared library. */
const char *nostr_version(void);

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_VERSION_H */
