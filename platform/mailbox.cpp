/*
 * Blocks the calling thread in a post-and-poll loop until the answer comes or the bound is passed.
 */
#include "platform/mailbox.h"

#include <chrono>
#include <thread>

namespace platform {

bool AskMailbox(RequestMailbox& box, std::string_view request, int bound, std::string& answer) {
    int64_t slot = box.PostRequest(request);
    int misses = 0;
    for (;;) {
        if (box.TakeReply(slot, answer)) return true;
        // With bound 2 this makes three tries and two sleeps, then cancels.
        if (++misses > bound) {
            box.CancelRequest(slot);
            answer.clear();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace platform
