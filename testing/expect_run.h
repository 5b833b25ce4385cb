// The check that ends most end-to-end cases: what a run of a built program wrote and returned.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "testing/runner.h"

namespace kit_test {

// Expects exactly `out` on standard output, `err` on standard error and the exit status
// `status`, from a run that ended before its time limit; `what` names the case in a failure.
inline void expect_run(const run_result& r, const std::string& out, const std::string& err,
                       int status, const std::string& what = "") {
  EXPECT_EQ(r.out, out) << what;
  EXPECT_EQ(r.err, err) << what;
  EXPECT_EQ(r.status, status) << what;
  EXPECT_FALSE(r.timed_out) << what;
}

}  // namespace kit_test
