# The companion modules' libFuzzer targets, for the fuzz tree: fuzz/CMakeLists.txt includes this
# file after it sets ORVIK_FUZZ_FLAGS and ORVIK_FUZZ_INSTRUMENT.
#   fuzz_aa3_header        the .aa3 tag and "EA3" header parser
#   fuzz_mp3_stream_range  the MP3 source's stream locator (tags, RIFF, trailing tags, sync)
#   fuzz_brell_format      the decoder's check of the parser's format block
#   fuzz_aa3_demuxer       the .aa3 demuxer over the engine's libavformat demuxer
get_filename_component(orvik_modules_dir ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

function(orvik_modules_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${ARG_INCLUDES} ${orvik_modules_dir}/../include)
  target_compile_options(${name} PRIVATE ${ORVIK_FUZZ_FLAGS})
  target_link_options(${name} PRIVATE ${ORVIK_FUZZ_FLAGS})
  target_link_libraries(${name} PRIVATE orvik_platform_headers ${ARG_LIBS})
endfunction()

orvik_modules_fuzz(fuzz_aa3_header
  SOURCES ${orvik_modules_dir}/fuzz/fuzz_aa3_header.cc ${orvik_modules_dir}/brellparser/aa3_header.cc
  INCLUDES ${orvik_modules_dir}/brellparser)
# The locator decodes frame headers with the media engine's MPEG audio frame code.
orvik_modules_fuzz(fuzz_mp3_stream_range
  SOURCES ${orvik_modules_dir}/fuzz/fuzz_mp3_stream_range.cc ${orvik_modules_dir}/afs/mp3_stream_range.cc
          ${orvik_modules_dir}/../platform/media/filters/src/mpeg_audio_frame.cc
  INCLUDES ${orvik_modules_dir}/afs ${orvik_modules_dir}/../platform/media/filters/include)
orvik_modules_fuzz(fuzz_brell_format
  SOURCES ${orvik_modules_dir}/fuzz/fuzz_brell_format.cc ${orvik_modules_dir}/brelldec/brell_format.cc
  INCLUDES ${orvik_modules_dir}/brelldec)

# The demuxer needs libavformat and the media library's type helpers, which the fuzz tree builds
# only when platform/media is configured; skipped otherwise.
if(TARGET orvik_media)
  pkg_check_modules(ORVIK_FUZZ_FFMPEG IMPORTED_TARGET libavformat libavcodec libavutil)
  if(ORVIK_FUZZ_FFMPEG_FOUND)
    orvik_modules_fuzz(fuzz_aa3_demuxer
      SOURCES ${orvik_modules_dir}/fuzz/fuzz_aa3_demuxer.cc ${orvik_modules_dir}/brellparser/aa3_demuxer.cc
              ${orvik_modules_dir}/brellparser/aa3_header.cc
              ${orvik_modules_dir}/../platform/media/filters/src/av_demuxer.cc
      INCLUDES ${orvik_modules_dir}/brellparser
      LIBS orvik_media PkgConfig::ORVIK_FUZZ_FFMPEG)
  endif()
endif()
