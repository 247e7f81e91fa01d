#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "protocol/frame_buffer.h"

using protocol::FrameBuffer;

// Growing past the capacity moves the bytes held into the larger block.
TEST(FrameBuffer, GrowingKeepsTheBytesHeld) {
    FrameBuffer b;
    b.Resize(3);
    std::memcpy(b.data(), "abc", 3);
    b.Reserve(1000);
    b.Resize(5);
    std::memcpy(b.data() + 3, "de", 2);
    b.Resize(5000);  // past the reserve
    EXPECT_GE(b.capacity(), 5000u);
    EXPECT_EQ(b.View().substr(0, 5), "abcde");
}

// A buffer handed on leaves an empty one behind that can be used again.
TEST(FrameBuffer, MovedFromBufferIsEmptyAndGrowsAgain) {
    FrameBuffer a;
    a.Resize(100);
    std::memset(a.data(), 'x', 100);
    FrameBuffer b = std::move(a);
    EXPECT_EQ(b.View(), std::string(100, 'x'));
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.capacity(), 0u);
    a.Resize(10);
    std::memset(a.data(), 'y', 10);
    EXPECT_EQ(a.View(), std::string(10, 'y'));
    a = std::move(b);
    EXPECT_EQ(a.size(), 100u);
    EXPECT_TRUE(b.empty());
}
