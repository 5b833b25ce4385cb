// kavrost over PC/SC (pcsc-lite).
#include "kavrost/kavrost.h"

int kvr_context_create(kvr_context_t**, const kvr_context_param_t*) {
  return KVR_ERROR_NO_SERVICE;
}
int kvr_release_context(kvr_context_t*) {
  return 0;
}
int kvr_set_card_driver(kvr_context_t*, const char*) {
  return KVR_ERROR_OBJECT_NOT_FOUND;
}
unsigned int kvr_ctx_get_reader_count(kvr_context_t*) {
  return 0;
}
kvr_reader_t* kvr_ctx_get_reader(kvr_context_t*, unsigned int) {
  return nullptr;
}
int kvr_detect_card_presence(kvr_reader_t*, int) {
  return KVR_ERROR_NOT_SUPPORTED;
}
int kvr_wait_for_event(kvr_reader_t**, int*, std::size_t, unsigned int, int*, unsigned int*, int) {
  return KVR_ERROR_NOT_SUPPORTED;
}
int kvr_connect_card(kvr_reader_t*, int, kvr_card_t**) {
  return KVR_ERROR_NOT_SUPPORTED;
}
int kvr_disconnect_card(kvr_card_t*, int) {
  return 0;
}
int kvr_lock(kvr_card_t*) {
  return KVR_ERROR_NOT_SUPPORTED;
}
int kvr_unlock(kvr_card_t*) {
  return KVR_ERROR_NOT_SUPPORTED;
}
int kvr_transmit_apdu(kvr_card_t*, kvr_apdu_t*) {
  return KVR_ERROR_NOT_SUPPORTED;
}
int kvr_bin_to_hex(const unsigned char*, std::size_t, char* out, std::size_t out_len, int) {
  if (out_len) *out = 0;
  return KVR_ERROR_NOT_SUPPORTED;
}
const char* kvr_strerror(int) {
  return "Unknown error";
}
