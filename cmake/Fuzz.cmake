# vantile_add_fuzzer(NAME SOURCES ... LIBRARIES ... CORPUS dir [DICT file])
#
# With clang the target is a libFuzzer binary (with ASan and UBSan), and ctest runs it for a bounded time
# on a copy of its corpus. With any other compiler it is linked with a small driver that replays files, and
# ctest replays the corpus through it, so every build at least runs each target on its seeds.
include_guard(GLOBAL)

set(VANTILE_FUZZ_SECONDS 20 CACHE STRING "How long ctest lets each libFuzzer target run")

function(vantile_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS;DICT" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBRARIES} vantile_warnings)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    if(VANTILE_BUILD_TESTS AND F_CORPUS)
      set(work "${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus")
      set(dict_arg "")
      if(F_DICT)
        set(dict_arg "-dict=${F_DICT}")
      endif()
      add_test(NAME ${name}
        COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=allocator_may_return_null=1
                sh -c "rm -rf '${work}' && mkdir -p '${work}' && cp -R '${F_CORPUS}'/. '${work}'/ && \"$0\" -max_total_time=${VANTILE_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=10 ${dict_arg} '${work}'"
                $<TARGET_FILE:${name}>)
    endif()
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/ReplayMain.cpp)
    if(VANTILE_BUILD_TESTS AND F_CORPUS)
      add_test(NAME ${name}_replay COMMAND ${name} ${F_CORPUS})
    endif()
  endif()
endfunction()
