// GStreamer for in-process tests: initialised once, with the zkm37 elements
// registered as a linked-in plugin (a sanitized plugin file would not load).
#pragma once

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "filters/elements.h"

namespace zkm37::filters::testing {

class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(zkm37_register_static_plugin());
  }
  void TearDown() override { gst_deinit(); }
};

}  // namespace zkm37::filters::testing
