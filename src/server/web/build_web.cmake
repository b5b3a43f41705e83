# Builds the browser interface and writes the file table that embeds it.
# Run by the build (cmake -P) whenever a web source or the lock file
# changed:
#   cmake -DWEB_DIR=<web> -DOUT_DIR=<dist> -DNPM=<npm> -DTABLE=<table.cpp>
#         -DPLACEHOLDER=<index.html> -DSTAMP=<stamp> [-DEXTRA=<path>=<file>;...]
#         -P build_web.cmake

include(${CMAKE_CURRENT_LIST_DIR}/embed_web.cmake)

# The packages follow the lock file: install them when they are missing or
# older than it (npm records what it installed in node_modules).
set(installed "${WEB_DIR}/node_modules/.package-lock.json")
if(NOT EXISTS "${installed}" OR "${WEB_DIR}/package-lock.json" IS_NEWER_THAN "${installed}")
  message(STATUS "Installing the browser interface's packages (npm ci)")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
                  WORKING_DIRECTORY "${WEB_DIR}"
                  RESULT_VARIABLE installed_ok)
  if(NOT installed_ok EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${WEB_DIR}")
  endif()
endif()

set(ENV{SORVANI_WEB_OUT} "${OUT_DIR}")
# vite.config.ts emits it as an asset of the charts' filter worker.
set(ENV{SORVANI_PAVESSO_WASM} "${PAVESSO_WASM}")
execute_process(COMMAND "${NPM}" run --silent build
                WORKING_DIRECTORY "${WEB_DIR}"
                RESULT_VARIABLE built_ok
                OUTPUT_VARIABLE built_out
                ERROR_VARIABLE built_out)
if(NOT built_ok EQUAL 0)
  message(FATAL_ERROR "The browser interface did not build:\n${built_out}")
endif()

sorvani_write_web_table("${OUT_DIR}" "${PLACEHOLDER}" "${TABLE}" ${EXTRA})
file(TOUCH "${STAMP}")
