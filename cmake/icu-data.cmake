# qw_icu_data: the ICU data the programs load. Of ICU's 30 MB data library the
# program only ever loads the UTS #46 table (host names); everything else it
# asks of ICU is compiled into ICU's code. Statically linked programs carry
# that one item, made from the data ICU ships and made again when that data
# changes.
if(QW_STATIC_LIBRARIES)
  string(REGEX MATCH "^[0-9]+" icu_major "${ICU_VERSION}")
  set(icu_data_directory ${PROJECT_BINARY_DIR}/icu-data)
  set(icu_data ${icu_data_directory}/icudt${icu_major}l_dat.S)
  # Windows builds take the items from the data file ICU ships (QW_ICU_DATA_FILE).
  if(WIN32)
    set(icu_data_source ${QW_ICU_DATA_FILE})
    set(icu_assembly gcc-mingw64)
  else()
    set(icu_data_source ${ICU_DATA_LIBRARY})
    set(icu_assembly gcc)
  endif()
  add_custom_command(
    OUTPUT ${icu_data}
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/icu-data-subset.sh ${icu_assembly} ${icu_data_source} ${icu_major}
            ${icu_data_directory} uts46.nrm
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/icu-data-subset.sh ${icu_data_source}
    COMMENT "Extracting the ICU data the program uses")
  enable_language(ASM)
  add_library(qw_icu_data STATIC ${icu_data})
else()
  add_library(qw_icu_data INTERFACE)
  target_link_libraries(qw_icu_data INTERFACE ICU::data)
endif()
