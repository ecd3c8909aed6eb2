#pragma once
// The capture helper's answer as a test reads it: the last result line the
// process prints before it exits. A helper that goes quiet for a minute
// without answering is stopped, so an input lost on a loaded machine fails
// the test instead of hanging its shard.

#include "app/capture/helper/protocol.hpp"
#include "capture/x11/x11_fixtures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace qy::app::capture_ui::helper {

// `none` stands for the answer when there is none (the test fails then).
inline HelperResponse read_answer(qy::capture::test::Child& child, HelperResponse none) {
    std::string last;
    while (auto line = child.read_line(std::chrono::seconds(60)))
        if (is_result_line(*line)) last = *line;
    if (last.empty()) {
        ADD_FAILURE() << "the helper gave no answer";
        child.stop();
        return none;
    }
    EXPECT_EQ(child.wait_exit(), 0);
    auto decoded = decode_result_line(last);
    EXPECT_TRUE(decoded) << last;
    return decoded ? *decoded : none;
}

}  // namespace qy::app::capture_ui::helper
