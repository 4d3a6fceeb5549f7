# The asan preset builds everything with AddressSanitizer and UBSan. UBSan stops at the first report, so a
# test that triggers undefined behaviour fails instead of scrolling past.
option(VANTILE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(VANTILE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
