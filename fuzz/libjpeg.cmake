# Included by libjpeg-turbo's build for the fuzz build (build-libs): at -O1
# the sanitizers' checks in jchuff.c's bit-packing macros take the compiler
# minutes, at -O0 seconds. It is the encoder's, which kv2jpg alone uses.
set_source_files_properties(jchuff.c PROPERTIES COMPILE_OPTIONS -O0)
