# The libFuzzer set-up of every fuzz project (package/fuzz, host/fuzz,
# shell/fuzz, services/task-service/fuzz): each is a build of its own with
# clang, included after its project() line:
#   CC=clang CXX=clang++ cmake -S host/fuzz -B build/fuzz/host && cmake --build build/fuzz/host
#   build/fuzz/host/fuzz_update_site -max_total_time=60 host/fuzz/seeds/fuzz_update_site
# `make test-fuzz` builds them all and runs each target for FUZZ_SECONDS on its
# seeds; the targets of a build are listed in its fuzz-targets.txt.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "the fuzz targets need clang (CXX=clang++)")
endif()

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

get_filename_component(VORLA_TOP "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(VORLA_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
set(VORLA_FUZZ_TARGET_LIST "${CMAKE_BINARY_DIR}/fuzz-targets.txt")
file(WRITE "${VORLA_FUZZ_TARGET_LIST}" "")

# Builds a library that fuzz targets link with coverage and the sanitizers.
function(vorla_fuzz_instrument library)
  target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link ${VORLA_FUZZ_SANITIZERS} -g)
endfunction()

# vorla_fuzz_target(NAME SOURCES file… [INCLUDES dir…] [LIBRARIES target…]):
# a libFuzzer executable whose seed inputs are in the project's seeds/NAME.
function(vorla_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 FUZZ "" "" "SOURCES;INCLUDES;LIBRARIES")
  if(NOT IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/seeds/${name}")
    message(FATAL_ERROR "fuzz target ${name} has no seeds/${name}")
  endif()
  add_executable(${name} ${FUZZ_SOURCES})
  target_include_directories(${name} PRIVATE ${FUZZ_INCLUDES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer ${VORLA_FUZZ_SANITIZERS} -g)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer ${VORLA_FUZZ_SANITIZERS})
  target_link_libraries(${name} PRIVATE ${FUZZ_LIBRARIES})
  file(APPEND "${VORLA_FUZZ_TARGET_LIST}" "${name} ${CMAKE_CURRENT_SOURCE_DIR}/seeds/${name}\n")
endfunction()
