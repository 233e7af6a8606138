// The FFmpeg entry points the program calls, bound by name at run time (the
// libraries are never linked). Each is a pointer in namespace ff with the
// name and the type of the FFmpeg 5.1 declaration, so calls read
// ff::av_malloc(...). The pointers are nil until the loader binds their
// library.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstdint>

#include "foundation/runtime/SysObj.h"

// The entry points of each library, as X(name) lists.
#define FF_AVUTIL_IMPORTS(X)                                                                     \
  X(av_malloc) X(av_free) X(av_strdup) X(av_frame_alloc) X(av_frame_free) X(av_dict_set)       \
  X(av_dict_free) X(av_image_fill_linesizes) X(av_image_fill_plane_sizes) X(av_rescale_q)         \
  X(av_realloc) X(av_fast_malloc) X(av_frame_unref) X(av_get_bytes_per_sample)                 \
  X(av_sample_fmt_is_planar) X(av_samples_get_buffer_size) X(av_channel_layout_default)        \
  X(av_channel_layout_compare) X(av_channel_layout_copy) X(av_channel_layout_uninit)           \
  X(av_channel_layout_from_mask) X(av_reduce) X(av_buffer_ref) X(av_buffer_unref)               \
  X(av_display_rotation_get) X(av_hwdevice_find_type_by_name) X(av_hwdevice_ctx_create)         \
  X(av_hwframe_transfer_data)
#define FF_SWSCALE_IMPORTS(X) X(sws_getCachedContext) X(sws_scale) X(sws_freeContext)
#define FF_SWRESAMPLE_IMPORTS(X) X(swr_alloc_set_opts2) X(swr_init) X(swr_convert) X(swr_free)
#define FF_AVCODEC_IMPORTS(X)                                                                    \
  X(avcodec_find_decoder) X(avcodec_alloc_context3) X(avcodec_free_context)                     \
  X(avcodec_parameters_to_context) X(avcodec_open2) X(avcodec_send_packet)                      \
  X(avcodec_receive_frame) X(av_packet_alloc) X(av_packet_free) X(av_packet_unref)             \
  X(avcodec_flush_buffers) X(av_packet_get_side_data)
#define FF_AVFORMAT_IMPORTS(X)                                                                   \
  X(avformat_alloc_context) X(avio_alloc_context) X(avio_context_free) X(avformat_open_input)   \
  X(avformat_find_stream_info) X(avformat_close_input) X(av_read_frame) X(av_find_input_format) \
  X(avio_feof) X(av_seek_frame) X(av_stream_get_side_data)

namespace ff {
#define FF_DECLARE_IMPORT(name) extern decltype(&::name) name;
FF_AVUTIL_IMPORTS(FF_DECLARE_IMPORT)
FF_SWSCALE_IMPORTS(FF_DECLARE_IMPORT)
FF_SWRESAMPLE_IMPORTS(FF_DECLARE_IMPORT)
FF_AVCODEC_IMPORTS(FF_DECLARE_IMPORT)
FF_AVFORMAT_IMPORTS(FF_DECLARE_IMPORT)
#undef FF_DECLARE_IMPORT
}  // namespace ff

// The binding procedures of the loader's table, one per library: every
// entry point of the library is bound as required. Binding avutil also
// routes FFmpeg's own messages to the process log.
void BindAvUtil(const String& LibraryPath, void* Handle);
void BindSwScale(const String& LibraryPath, void* Handle);
void BindSwResample(const String& LibraryPath, void* Handle);
void BindAvCodec(const String& LibraryPath, void* Handle);
void BindAvFormat(const String& LibraryPath, void* Handle);
