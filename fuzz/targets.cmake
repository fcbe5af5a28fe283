# The fuzz targets, shared by fuzz/ (libFuzzer builds) and tests/fuzz
# (replay programs). TONKIT_FUZZ_SOURCES_<name> are further sources a target
# compiles itself (so that the fuzz build instruments them too).
set(TONKIT_FUZZ_TARGETS reader_memory reader_file checkfile copier merger song views)

# The scanner's check, compiled from the app's sources without its main().
set(TONKIT_FUZZ_SOURCES_checkfile ${PROJECT_SOURCE_DIR}/app/checkfile.cpp
    ${PROJECT_SOURCE_DIR}/app/counts.cpp ${PROJECT_SOURCE_DIR}/app/digests.cpp
    ${PROJECT_SOURCE_DIR}/app/examiner.cpp ${PROJECT_SOURCE_DIR}/app/oddities.cpp
    ${PROJECT_SOURCE_DIR}/app/tally.cpp ${PROJECT_SOURCE_DIR}/app/longname.cpp
    ${PROJECT_SOURCE_DIR}/app/formatline.cpp ${PROJECT_SOURCE_DIR}/app/report.cpp
    ${PROJECT_SOURCE_DIR}/app/showing.cpp ${PROJECT_SOURCE_DIR}/app/summary.cpp
    ${PROJECT_SOURCE_DIR}/app/viruschecker.cpp ${PROJECT_SOURCE_DIR}/platform/regularfile.cpp
    ${PROJECT_SOURCE_DIR}/platform/shownname.cpp)
set(TONKIT_FUZZ_INCLUDES_checkfile ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR} ${TONKIT_GENERATED_DIR})
