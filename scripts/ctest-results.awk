# Reads what `ctest -V` printed (each line of a test's output behind "N: ", N being the
# test's number, and a line "i/n Test #N: NAME .... STATUS" when it ends) and prints, for
# each test that did not pass or skip, a line "FAILED NAME (STATUS)" followed by the
# failure's text: what the test printed from GoogleTest's "[ RUN      ]" to its
# "[  FAILED  ]", or its last 20 lines when it has no such part (a time-out, a test that
# is not GoogleTest's), each line at most 300 characters and at most 60 lines, the
# rest left in the log. Appends "passed N", "failed N", "skipped N" and one "skip
# REASON" for each reason of each skipped test to the file `result` (scripts/run-stages):
# a reason is the line after GoogleTest's "Skipped", or what a test says on a line
# "[  SKIPPED ] REASON" of its own. Run with -v result=FILE -v logfile=FILE.

/^[0-9]+: / {
  n = substr($0, 1, index($0, ":") - 1)
  text = substr($0, length(n) + 3)
  count[n]++
  output[n, count[n]] = text
  next
}

# The name may hold blanks (a parameterised test's "  # GetParam() = ..."); the dots
# that pad it, if any, and the status follow it.
/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / {
  rest = substr($0, index($0, "#") + 1)
  n = substr(rest, 1, index(rest, ":") - 1)
  rest = substr(rest, index(rest, ":") + 2)
  sub(/^ +/, "", rest)
  sub(/ +[0-9.]+ sec$/, "", rest)
  name = rest
  if (!sub(/ \.+ +[^.]*$/, "", name)) sub(/ +[^ ]+$/, "", name)
  status = substr(rest, length(name) + 1)
  sub(/^ *\.* */, "", status)
  sub(/^\*+/, "", status)
  if (status == "Passed") {
    passed++
  } else if (status ~ /^Skipped/) {
    skipped++
    skipReasons(n, name)
  } else {
    failed++
    printFailure(n, name, status)
  }
}

function skipReasons(n, name,    i, line, reason, seen, test) {
  test = name
  sub(/ .*/, "", test)
  for (i = 1; i <= count[n]; i++) {
    line = output[n, i]
    reason = ""
    if (line ~ /: Skipped$/ && i < count[n]) {
      reason = output[n, i + 1]
    } else if (line ~ /^\[  SKIPPED \] /) {
      reason = substr(line, 14)
      # GoogleTest's own lines name the test, or count the tests skipped.
      if (index(reason, test) == 1 || reason ~ /^[0-9]+ tests?, listed below:$/) reason = ""
    }
    if (reason != "" && !((n, reason) in seen)) {
      seen[n, reason] = 1
      print "skip " reason >> result
    }
  }
}

function printFailure(n, name, status,    i, first, last, shown) {
  print "FAILED " name " (" status ")"
  first = 0
  last = 0
  for (i = 1; i <= count[n]; i++) {
    if (!first && output[n, i] ~ /^\[ RUN      \] /) first = i
    if (first && output[n, i] ~ /^\[  FAILED  \] /) { last = i; break }
  }
  if (!first || !last) {
    last = count[n]
    first = last > 20 ? last - 19 : 1
  }
  shown = 0
  for (i = first; i <= last; i++) {
    if (++shown > 60) {
      print "    ... " (last - i + 1) " more lines in " logfile
      break
    }
    print "    " substr(output[n, i], 1, 300)
  }
}

END {
  print "passed " passed + 0 >> result
  print "failed " failed + 0 >> result
  print "skipped " skipped + 0 >> result
}
