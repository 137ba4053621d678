# Generates the type registry's table from system_types.tsv, run by the build:
#   cmake -DINPUT=system_types.tsv -DOUTPUT=system_types_table.cpp -P generate_system_types.cmake
#
# Only what the registry needs goes into the program: each identifier, its preferred
# filename extension and the set of types it conforms to, worked out here (the
# transitive closure of the table's conformances). The table's research columns (MIME
# type, sources, notes) stay in the TSV. Rows are sorted by identifier.
cmake_minimum_required(VERSION 3.25)

# Read whole and split by hand: file(STRINGS) would split the notes at their ";"s too,
# and those columns are dropped anyway.
file(READ "${INPUT}" text)
string(REPLACE ";" "," text "${text}")
string(REPLACE "\n" ";" lines "${text}")
list(POP_FRONT lines header)
if(NOT header MATCHES "^identifier\tconforms_to\textension\t")
  message(FATAL_ERROR "${INPUT}: the first row must name the columns identifier, conforms_to, extension")
endif()

set(identifiers "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  string(REPLACE "\t" ";" fields "${line}")
  list(GET fields 0 identifier)
  list(GET fields 1 parents)
  list(GET fields 2 extension)
  if(NOT identifier MATCHES "^[A-Za-z0-9.+-]+$")
    message(FATAL_ERROR "${INPUT}: \"${identifier}\" is not a type identifier")
  endif()
  if(identifier IN_LIST identifiers)
    message(FATAL_ERROR "${INPUT}: ${identifier} is declared twice")
  endif()
  list(APPEND identifiers "${identifier}")
  string(REPLACE "," ";" parents "${parents}")
  set(parents_of_${identifier} "")
  foreach(parent IN LISTS parents)
    string(STRIP "${parent}" parent)
    if(NOT parent STREQUAL "")
      list(APPEND parents_of_${identifier} "${parent}")
    endif()
  endforeach()
  set(extension_of_${identifier} "${extension}")
endforeach()

list(SORT identifiers)
list(LENGTH identifiers count)
# 32-bit words: CMake's arithmetic is signed 64-bit, and a full 64-bit word would not fit.
set(words 8)
math(EXPR capacity "${words} * 32")
if(count GREATER capacity)
  message(FATAL_ERROR "${INPUT}: ${count} types, more than the ${capacity} the table's conformance sets hold")
endif()

# Each type's ancestors, itself included, by a walk up its parents.
set(rows "")
foreach(identifier IN LISTS identifiers)
  set(seen "${identifier}")
  set(pending ${parents_of_${identifier}})
  while(pending)
    list(POP_FRONT pending parent)
    if(NOT parent IN_LIST identifiers)
      message(FATAL_ERROR "${INPUT}: ${identifier} conforms to ${parent}, which is not declared")
    endif()
    if(NOT parent IN_LIST seen)
      list(APPEND seen "${parent}")
      list(APPEND pending ${parents_of_${parent}})
    endif()
  endwhile()
  foreach(word RANGE 1 ${words})
    set(word_${word} 0)
  endforeach()
  foreach(ancestor IN LISTS seen)
    list(FIND identifiers "${ancestor}" index)
    math(EXPR word "${index} / 32 + 1")
    math(EXPR bit "${index} % 32")
    math(EXPR word_${word} "${word_${word}} | (1 << ${bit})" OUTPUT_FORMAT HEXADECIMAL)
  endforeach()
  set(bits "")
  foreach(word RANGE 1 ${words})
    math(EXPR value "${word_${word}}" OUTPUT_FORMAT HEXADECIMAL)
    list(APPEND bits "${value}u")
  endforeach()
  list(JOIN bits ", " bits)
  string(APPEND rows "    {\"${identifier}\", \"${extension_of_${identifier}}\", {${bits}}},\n")
endforeach()

file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT
"// Generated from platform/system_types.tsv by platform/generate_system_types.cmake.
#include \"platform/system_types_table.h\"

namespace zarvo {

const SystemType kSystemTypes[] = {
@rows@};
const std::size_t kSystemTypeCount = ${count};

}  // namespace zarvo
" @ONLY)
