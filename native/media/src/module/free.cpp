/*
 * Gives the module's malloc'ed buffers back to its own allocator; null does nothing.
 */
#include <zq/native/media/zq_media.h>

#include <cstdlib>

extern "C" void zq_media_free(uint8_t* buffer) { std::free(buffer); }
