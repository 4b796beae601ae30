/* libqv2 - the functions beyond the classic interface of api.h.
 *
 * Everything here is opt-in: the classic functions and objects of api.h behave exactly as they
 * did without this header. These functions are exported by libqv2.so and qv2.dll beside the
 * classic ones and follow the same conventions: 0 (or null) on failure with a code in
 * QV2GetLastError(), any thread may call any of them, a handle that is not (or no longer) the
 * library's is answered as a null one. */
#ifndef QV2_EXTENSIONS_H
#define QV2_EXTENSIONS_H

#include <stddef.h>
#include <stdint.h>

#include "qv2/api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Profiles and the library ---- */

/* Which tags QV2LoadProfileTags reads: every tag the library knows. */
#define QV2_TAGS_ALL 0xFFFFFFFFu

/* Loads the tags the mask selects into the profile's tag directory, as QV2GetProfileSupportInfo
 * then reads them (QV2_TAGS_ALL for every tag). 1, or 0 with the profile layer's code copied
 * into QV2GetLastError(): 11 (null or closed handle), 12 (none of the selected tags), 5, 4, 1. */
QV2_EXPORT uint32_t QV2LoadProfileTags(ProfileHandle profile, uint32_t mask);

/* The profile's ICC bytes as the library writes them. With a null buffer, stores the size in
 * *size and returns 1; otherwise fills buffer when *size is large enough (storing the size
 * used), else 0 with 11 and the size needed in *size. 0: 11 (null handle or size), 5, 1. */
QV2_EXPORT uint32_t QV2GetProfileBytes(ProfileHandle profile, void *buffer, uint32_t *size);

/* The short name of a built-in profile ("srgb", "lab", ...), unique among the 25, for
 * QV2_STANDARD_FIRST to QV2_STANDARD_LAST; null (code 11) for another id. The text is static. */
QV2_EXPORT const char *QV2GetStandardProfileName(uint32_t id);

/* The id of the built-in profile of that short name, or 0 (code 11) when no profile has it. */
QV2_EXPORT uint32_t QV2FindStandardProfile(const char *name);

/* The profile layer's own code of the calling thread's last profile failure (QV2GetLastError()
 * shows only the copies some functions make of it). */
QV2_EXPORT uint32_t QV2GetProfileError(void);

/* The copyright line the library writes into the device links and profiles it makes. Static. */
QV2_EXPORT const char *QV2GetCopyright(void);

/* An error code in words ("file not found"); "unknown error" for a code the library never gives.
 * The text is static. */
QV2_EXPORT const char *QV2GetErrorText(uint32_t code);

#ifdef __cplusplus
}
#endif

#endif /* QV2_EXTENSIONS_H */
