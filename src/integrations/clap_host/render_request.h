#pragma once
// The body and reply of the kernel's construct render (POST /api/render).
// Not the app's render request of the same name: this one names a keltra
// program and one of its constructs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/record.h"

namespace sorvani::clap_host {

struct KernelRenderRequest {
  std::string source;     // a whole keltra program
  std::string construct;  // compared exactly
  std::uint32_t sample_rate = 48000;
  std::uint64_t frames = 96000;  // two seconds at the default rate
};

json::ReadResult<KernelRenderRequest> read_kernel_render_request(std::string_view bytes);

struct KernelRenderReply {
  bool rendered = false;
  std::optional<std::string> error;  // left out when there is none
};

std::string write_kernel_render_reply(const KernelRenderReply& reply);

}  // namespace sorvani::clap_host

namespace sorvani::json {

template <>
struct Record<clap_host::KernelRenderRequest> {
  using R = clap_host::KernelRenderRequest;
  static constexpr std::string_view name = "RenderRequest";
  static constexpr auto fields = Fields{
      field("source", &R::source),
      field("construct", &R::construct),
      field("sample_rate", &R::sample_rate, defaulted),
      field("frames", &R::frames, defaulted),
  };
};

template <>
struct Record<clap_host::KernelRenderReply> {
  using R = clap_host::KernelRenderReply;
  static constexpr std::string_view name = "KernelRenderReply";
  static constexpr auto fields = Fields{
      field("rendered", &R::rendered),
      field("error", &R::error, skip_empty),
  };
};

}  // namespace sorvani::json
