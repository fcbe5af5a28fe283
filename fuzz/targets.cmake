# The fuzz targets, shared by fuzz/ (libFuzzer builds) and tests/fuzz
# (replay programs). TONKIT_FUZZ_SOURCES_<name> are further sources a target
# compiles itself (so that the fuzz build instruments them too).
set(TONKIT_FUZZ_TARGETS reader_memory reader_file)

# The scanner's check, compiled from the app's sources without its main().
if(EXISTS ${PROJECT_SOURCE_DIR}/app/checkfile.cpp)
  list(APPEND TONKIT_FUZZ_TARGETS checkfile)
  set(TONKIT_FUZZ_SOURCES_checkfile ${PROJECT_SOURCE_DIR}/app/checkfile.cpp
      ${PROJECT_SOURCE_DIR}/app/longname.cpp ${PROJECT_SOURCE_DIR}/app/viruschecker.cpp
      ${PROJECT_SOURCE_DIR}/platform/shownname.cpp)
  set(TONKIT_FUZZ_INCLUDES_checkfile ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR})
endif()

# The copier and the time-ordered reader, once the library has them.
if(EXISTS ${PROJECT_SOURCE_DIR}/tonkit/midicopier.cpp)
  list(APPEND TONKIT_FUZZ_TARGETS copier)
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/tonkit/midimerger.cpp)
  list(APPEND TONKIT_FUZZ_TARGETS merger)
endif()
