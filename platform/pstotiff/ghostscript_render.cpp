#include "ghostscript_render.h"

#include <ghostscript/gserrors.h>
#include <ghostscript/iapi.h>
#include <dlfcn.h>

#include <mutex>
#include <string>
#include <vector>

namespace pstotiff {
namespace {

// The interpreter keeps process-wide state; one rendering at a time.
std::mutex g_interpreter;

int discardOutput(void*, const char*, int length) { return length; }
int noInput(void*, char*, int) { return 0; }

std::string device(const RenderSettings& settings) {
  return settings.bitsPerComponent == 16 ? "tiff48nc" : "tiff24nc";
}

std::string compression(const RenderSettings& settings) {
  switch (settings.compression) {
    case 5:
      return "lzw";
    case 32773:
      return "pack";
    default:
      return "none";
  }
}

// "%" is the interpreter's page-number mark in an output file name.
std::string escapedForOutput(const std::string& path) {
  std::string escaped;
  for (char c : path) {
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return escaped;
}

std::string outputPattern(const RenderSettings& settings) {
  const std::string base = escapedForOutput(settings.output.string());
  if (!settings.onePerPage) return base;
  const auto folder = escapedForOutput(settings.output.parent_path().string());
  const auto title = escapedForOutput(settings.output.stem().string());
  const auto extension = escapedForOutput(settings.output.extension().string());
  return folder + "/" + title + "%04d" + extension;
}

std::vector<std::string> arguments(const RenderSettings& settings) {
  return {"pstotiff",
          "-dSAFER",
          "-dBATCH",
          "-dNOPAUSE",
          "-dQUIET",
          "-sDEVICE=" + device(settings),
          "-r" + std::to_string(settings.xResolution) + "x" + std::to_string(settings.yResolution),
          "-sCompression=" + compression(settings),
          "-sOutputFile=" + outputPattern(settings),
          "-f",
          settings.input.string()};
}

// Ghostscript and the image libraries under it keep process-wide state that
// they never free, so they stay loaded for the life of the process even when
// this module is freed: a later load finds that state intact, and a leak
// report at exit can still name the library that holds it.
void pinInterpreterLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&gsapi_new_instance), &info) != 0 && info.dli_fname)
      dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  });
}

}  // namespace

RenderOutcome renderToTiff(const RenderSettings& settings) {
  std::lock_guard lock(g_interpreter);
  pinInterpreterLibrary();
  void* instance = nullptr;
  if (gsapi_new_instance(&instance, nullptr) < 0) return RenderOutcome::InterpreterUnavailable;
  gsapi_set_stdio(instance, noInput, discardOutput, discardOutput);
  gsapi_set_arg_encoding(instance, GS_ARG_ENCODING_UTF8);
  std::vector<std::string> args = arguments(settings);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  int code = gsapi_init_with_args(instance, static_cast<int>(argv.size()), argv.data());
  const int exitCode = gsapi_exit(instance);
  gsapi_delete_instance(instance);
  if (code == gs_error_Quit) code = 0;
  return code == 0 && exitCode == 0 ? RenderOutcome::Rendered : RenderOutcome::PostScriptFailed;
}

}  // namespace pstotiff
