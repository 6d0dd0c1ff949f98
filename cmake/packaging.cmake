# Installation and release packages: a zip for Windows (the windows preset),
# a tar.gz for Linux (the default preset). Included at the end of the top
# CMakeLists.txt, once every program target is defined.
#
# Windows, unpacked:  gfx2bmp-VERSION-windows-x86_64/
#   gfx2bmp.exe, the other programs, the batch files, README.md (the zip's
#   own, cmake/zip-README.md: what lies where in it), make_samples.py, data\
#   (the sample data), samples\README.md and doc\README.md (the manual).
#   CONVERT.BAT runs the gfx2bmp.exe beside it on the data\ beside it, and
#   "python make_samples.py" there writes that same data\ again.
# Linux, under the prefix (or the unpacked tar.gz):
#   bin/ (the programs), share/doc/gfx2bmp/README.md,
#   share/gfx2bmp/samples/ (the scripts, README.md, make_samples.py, data/).

include(GNUInstallDirs)

set(gfx2bmp_programs gfx2bmp)
if(TARGET bmp2gfx)
  list(APPEND gfx2bmp_programs bmp2gfx)
endif()

if(WIN32)
  # Flat, as a batch file finds what lies beside it.
  set(program_dir .)
  set(doc_dir doc)
  set(samples_dir .)
  set(samples_doc_dir samples)
else()
  set(program_dir ${CMAKE_INSTALL_BINDIR})
  set(doc_dir ${CMAKE_INSTALL_DOCDIR})
  set(samples_dir ${CMAKE_INSTALL_DATADIR}/gfx2bmp/samples)
  set(samples_doc_dir ${samples_dir})
endif()

install(TARGETS ${gfx2bmp_programs} RUNTIME DESTINATION ${program_dir})
install(FILES README.md DESTINATION ${doc_dir})
if(WIN32)
  install(FILES cmake/zip-README.md DESTINATION . RENAME README.md)
endif()
# Every program's batch file (CONVERT.BAT, ...) and, on other systems, its
# shell script (convert.sh, ...).
file(GLOB batch_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/samples/*.BAT)
install(FILES ${batch_files} DESTINATION ${samples_dir})
# The same command lines as command files, for "gfx2bmp @convert.txt" and
# "bmp2gfx @insert.txt" (and CONVERT.BAT @, INSERT.BAT @).
install(FILES samples/convert.txt samples/insert.txt DESTINATION ${samples_dir})
if(NOT WIN32)
  file(GLOB shell_scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/samples/*.sh)
  install(PROGRAMS ${shell_scripts} DESTINATION ${samples_dir})
endif()
install(PROGRAMS samples/make_samples.py DESTINATION ${samples_dir})
install(FILES samples/README.md DESTINATION ${samples_doc_dir})

# The sample data is written by make_samples.py at build time, never kept in
# the repository; without Python the build still works, and installs none.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  set(sample_data ${CMAKE_CURRENT_BINARY_DIR}/sample-data)
  add_custom_command(
    OUTPUT ${sample_data}.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${sample_data}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/samples/make_samples.py ${sample_data} > ${sample_data}.log
    COMMAND ${CMAKE_COMMAND} -E touch ${sample_data}.stamp
    DEPENDS samples/make_samples.py
    COMMENT "Writing the sample data"
    VERBATIM)
  add_custom_target(sample_data ALL DEPENDS ${sample_data}.stamp)
  install(DIRECTORY ${sample_data}/ DESTINATION ${samples_dir}/data)
else()
  message(STATUS "No Python 3: the sample data is neither made nor installed")
endif()

string(TOLOWER "${CMAKE_SYSTEM_NAME}" package_system)
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" package_processor)
set(CPACK_PACKAGE_NAME gfx2bmp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME gfx2bmp-${PROJECT_VERSION}-${package_system}-${package_processor})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_STRIP_FILES ON)
include(CPack)
