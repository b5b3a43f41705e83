# The check of ApiTypes.UpToDate must refuse what it exists for: a file
# that no longer matches the descriptors, and a hand-written type that
# hides a generated one. Run with -DAPI_TYPES=<program> -DWORK=<folder>.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${API_TYPES} OUTPUT_FILE ${WORK}/fresh.ts RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "api_types could not print the types")
endif()
file(READ ${WORK}/fresh.ts fresh)

# check(<case> <types.ts text> <types_manual.ts text> <exit code> <message part>)
function(check name types manual expected_code expected_text)
  file(WRITE ${WORK}/types.ts "${types}")
  file(WRITE ${WORK}/types_manual.ts "${manual}")
  execute_process(COMMAND ${API_TYPES} --check ${WORK}/types.ts
                  RESULT_VARIABLE code ERROR_VARIABLE said)
  if(NOT code EQUAL expected_code)
    message(FATAL_ERROR "${name}: exit ${code}, expected ${expected_code}: ${said}")
  endif()
  if(expected_text AND NOT said MATCHES "${expected_text}")
    message(FATAL_ERROR "${name}: said \"${said}\", expected \"${expected_text}\"")
  endif()
endfunction()

check("fresh" "${fresh}" "export interface Info { version: string }\n" 0 "")
check("stale" "${fresh}export interface Gone {}\n" "" 1
      "differs from the record descriptors: regenerate it with .*api_types > web/src/api/types.ts")
check("hidden" "${fresh}" "export interface CheckReport {\n  accepted: boolean;\n}\n" 1
      "types_manual.ts declares CheckReport, which is generated: remove it there")
check("hidden type" "${fresh}" "export type Pointer = {};\n" 1 "declares Pointer, which is generated")
