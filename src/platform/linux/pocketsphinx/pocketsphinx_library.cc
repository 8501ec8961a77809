/*
 * Opens the pocketsphinx shared library at run time and fills one PocketsphinxFunctions table with
 * the functions the decoder calls. open() takes the lock and runs load() only on the first call.
 * The result, success or error, is stored in answer_ and returned unchanged after that. load()
 * opens the library by name and looks up each symbol in turn. The handle is kept only when every
 * symbol is found, and the returned pointer refers to functions_, which lives as long as this
 * object.
 */
#include "platform/linux/pocketsphinx/pocketsphinx_library.h"

#include <dlfcn.h>

#include <type_traits>
#include <utility>

namespace tellwyn {
namespace {

// The last loader failure in words; dlerror() is per thread.
std::string loaderError() {
  // dlerror() returns null when no error is pending, so a fallback text is used instead.
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

PocketsphinxLibrary::PocketsphinxLibrary(std::string name) : name_(std::move(name)) {}

PocketsphinxLibrary::~PocketsphinxLibrary() = default;

void PocketsphinxLibrary::Closer::operator()(void* handle) const { dlclose(handle); }

Result<const PocketsphinxFunctions*> PocketsphinxLibrary::open() {
  const std::lock_guard lock(mutex_);
  // A failed load is cached like a success and is never retried.
  if (!answer_) answer_ = load();
  return *answer_;
}

Result<const PocketsphinxFunctions*> PocketsphinxLibrary::load() {
  // RTLD_NOW resolves every symbol now, so a missing dependency fails here rather than at its
  // first call.
  std::unique_ptr<void, Closer> handle(dlopen(name_.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!handle) {
    return Error{"tellwyn.recognizer", 5,
                 "Speech recognizer library could not be loaded: " + loaderError()};
  }
  PocketsphinxFunctions functions;
  std::optional<Error> missing;
  // Looking up through the library's handle also searches the libraries it
  // depends on, where cmd_ln_* and err_* live.
  const auto find = [&](auto& function, const char* symbol) {
    // Once one symbol is missing, later lookups are skipped, so the error names the first missing
    // symbol.
    if (missing) return;
    dlerror();
    void* address = dlsym(handle.get(), symbol);
    if (address == nullptr) {
      missing = Error{"tellwyn.recognizer", 6,
                      "Speech recognizer library " + name_ + " has no " + symbol};
      return;
    }
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(address);
  };
  find(functions.err_set_logfp, "err_set_logfp");
  find(functions.cmd_ln_init, "cmd_ln_init");
  find(functions.cmd_ln_free_r, "cmd_ln_free_r");
  find(functions.ps_args, "ps_args");
  find(functions.ps_default_search_args, "ps_default_search_args");
  find(functions.ps_init, "ps_init");
  find(functions.ps_free, "ps_free");
  find(functions.ps_start_utt, "ps_start_utt");
  find(functions.ps_process_raw, "ps_process_raw");
  find(functions.ps_get_in_speech, "ps_get_in_speech");
  find(functions.ps_end_utt, "ps_end_utt");
  find(functions.ps_get_n_frames, "ps_get_n_frames");
  find(functions.ps_seg_iter, "ps_seg_iter");
  find(functions.ps_seg_next, "ps_seg_next");
  find(functions.ps_seg_word, "ps_seg_word");
  find(functions.ps_seg_frames, "ps_seg_frames");
  find(functions.ps_seg_prob, "ps_seg_prob");
  find(functions.ps_get_config, "ps_get_config");
  find(functions.ps_get_feat, "ps_get_feat");
  find(functions.cmn_live_set, "cmn_live_set");
  find(functions.cmn_live_get, "cmn_live_get");
  find(functions.cmd_ln_str_r, "cmd_ln_str_r");
  find(functions.fe_init_auto_r, "fe_init_auto_r");
  find(functions.fe_start_utt, "fe_start_utt");
  find(functions.fe_get_output_size, "fe_get_output_size");
  find(functions.fe_process_frames, "fe_process_frames");
  find(functions.fe_get_vad_state, "fe_get_vad_state");
  find(functions.fe_free, "fe_free");
  // On failure, `handle` goes out of scope and Closer unloads the library again.
  if (missing) return *missing;

  // With no log stream the library's messages go nowhere. Set before any
  // decoder exists, for the whole process: "-logfn" would reopen it.
  functions.err_set_logfp(nullptr);
  // The library stays loaded until this object is destroyed.
  handle_ = std::move(handle);
  functions_ = functions;
  return &functions_;
}

}  // namespace tellwyn
