# The fuzz targets, shared by fuzz/ (libFuzzer builds) and tests/fuzz
# (replay programs).
set(TONKIT_FUZZ_TARGETS reader_memory reader_file)
