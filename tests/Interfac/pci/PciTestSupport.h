/*
 * Drives the PCI tests from both ends: a test calls the port or device as its owner would, and
 * arranges and inspects the simulated board through functions looked up by name in the loaded
 * library. The fixture resets the board and the error registration before a test, and afterwards
 * checks that the device was closed before resetting the board again. Message boxes go into a list
 * under a lock, because they can come from worker threads. Of the two helpers at the end, one
 * checks errors thrown on the calling thread, the other polls for what background threads bring
 * about.
 */
#pragma once
// The stand-in bridge library loaded by its system name, with its control functions, a fresh
// simulated board per test, and the error and message-box checks of the PCI tests.
#include "Interfac/pci/PlxApi.h"
#include "platform/Loader.h"
#include "platform/MessageHook.h"
#include "services/lxexception.h"
#include "sim/plx/PlxSimControl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pcitest {

struct Board {
    // The library has to stay the first member: members are initialised in the order of their
    // declaration, and every pointer below is looked up in it. It is also destroyed last, so the
    // pointers do not outlive the loaded code.
    plat::Library library{plx::kPlxLibraryName};
    template <typename F> F bind(const char* name) {
        // A missing name is recorded as a test failure with the loader's text and gives a null
        // pointer, so the remaining names are still looked up.
        auto function = library.function<F>(name);
        if (!function)
            ADD_FAILURE() << name << " missing in " << library.path() << ": " << library.lastErrorText();
        return function;
    }
    plxsim::ResetFn reset = bind<plxsim::ResetFn>("plxsim_reset");
    plxsim::SetPresentFn setPresent = bind<plxsim::SetPresentFn>("plxsim_set_present");
    plxsim::SetBusTypeFn setBusType = bind<plxsim::SetBusTypeFn>("plxsim_set_bus_type");
    plxsim::SetCommonBufferFn setCommonBuffer = bind<plxsim::SetCommonBufferFn>("plxsim_set_common_buffer");
    plxsim::RegisterFn registerValue = bind<plxsim::RegisterFn>("plxsim_register");
    plxsim::SetRegisterFn setRegister = bind<plxsim::SetRegisterFn>("plxsim_set_register");
    plxsim::MailboxFn mailbox = bind<plxsim::MailboxFn>("plxsim_mailbox");
    plxsim::SetMailboxFn setMailbox = bind<plxsim::SetMailboxFn>("plxsim_set_mailbox");
    plxsim::RingDoorbellFn ringDoorbell = bind<plxsim::RingDoorbellFn>("plxsim_ring_doorbell");
    plxsim::SetEchoFn setEcho = bind<plxsim::SetEchoFn>("plxsim_set_echo");
    plxsim::HoldDoorbellFn holdDoorbell = bind<plxsim::HoldDoorbellFn>("plxsim_hold_doorbell");
    plxsim::SetProductionFn setProduction = bind<plxsim::SetProductionFn>("plxsim_set_production");
    plxsim::PostBlockFn postBlock = bind<plxsim::PostBlockFn>("plxsim_post_block");
    plxsim::ForceNextLengthFn forceNextLength = bind<plxsim::ForceNextLengthFn>("plxsim_force_next_length");
    plxsim::ReceivedFn received = bind<plxsim::ReceivedFn>("plxsim_received");
    plxsim::CounterFn blocksToHost = bind<plxsim::CounterFn>("plxsim_blocks_to_host");
    plxsim::CounterFn blocksFromHost = bind<plxsim::CounterFn>("plxsim_blocks_from_host");
    plxsim::CounterFn triggers = bind<plxsim::CounterFn>("plxsim_triggers");
    plxsim::CounterFn lastTrigger = bind<plxsim::CounterFn>("plxsim_last_trigger");
    plxsim::CounterFn isOpen = bind<plxsim::CounterFn>("plxsim_is_open");
    plxsim::CounterFn pciDoorbell = bind<plxsim::CounterFn>("plxsim_pci_doorbell");
    plxsim::PostResultFn postResult = bind<plxsim::PostResultFn>("plxsim_post_result");
    plxsim::SetExecutionErrorsFn setExecutionErrors =
        bind<plxsim::SetExecutionErrorsFn>("plxsim_set_execution_errors");
    plxsim::FailFn fail = bind<plxsim::FailFn>("plxsim_fail");
    plxsim::DelayFn delay = bind<plxsim::DelayFn>("plxsim_delay");
    plxsim::SetLoggingFn setLogging = bind<plxsim::SetLoggingFn>("plxsim_set_logging");
    plxsim::CallsFn calls = bind<plxsim::CallsFn>("plxsim_calls");
    plxsim::ClearCallsFn clearCalls = bind<plxsim::ClearCallsFn>("plxsim_clear_calls");
    plxsim::LocalFn readLocal = bind<plxsim::LocalFn>("plxsim_read_local");
    plxsim::WriteLocalFn writeLocal = bind<plxsim::WriteLocalFn>("plxsim_write_local");

    std::vector<std::string> callLines() {
        std::vector<std::string> lines;
        std::string all = calls();
        for (std::size_t at = 0; at < all.size();) {
            const std::size_t end = all.find('\n', at);
            // Without a final line break end is npos, and substr cuts the oversized length at the
            // end of the text. A text such as "a\nb\n" gives two lines and no empty third one.
            lines.push_back(all.substr(at, end - at));
            at = end == std::string::npos ? all.size() : end + 1;
        }
        return lines;
    }
};

// Message boxes of worker threads are recorded instead of printed.
class MessageRecorder {
public:
    MessageRecorder() {
        // The hook holds a pointer to this recorder, so the destructor has to put the previous
        // hook back before the object is gone.
        previous_ =
            plat::setMessageHook([this](const std::string&, const std::string& text, plat::MessageButtons) {
                std::lock_guard lock(mutex_);
                texts_.push_back(text);
                return plat::MessageAnswer::Ok;
            });
    }
    ~MessageRecorder() { plat::setMessageHook(previous_); }
    std::vector<std::string> texts() {
        // The list is copied under the lock, since a worker thread may add a text while the test
        // looks at its copy.
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    plat::MessageHook previous_;
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

class PciTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(board.library.isOpen()) << board.library.lastErrorText();
        board.reset();
        lx::deleteError();
    }
    void TearDown() override {
        // If the library did not load, the control functions are null and must not be called here.
        if (!board.library.isOpen())
            return;
        // The check comes before the reset, which gives a fresh board and would hide a device left
        // open.
        EXPECT_EQ(board.isOpen(), 0u) << "a test left the device open";
        board.reset();
    }

    Board board;
    MessageRecorder messages;
};

// Runs the call, expects it to throw the code and returns the registered message.
template <typename Call> std::string thrownMessage(Call&& call, unsigned long expectedCode) {
    // An error registered earlier is dropped first, so the message returned belongs to this call.
    lx::deleteError();
    try {
        call();
    } catch (unsigned long code) {
        // A wrong code is noted without leaving the function, so the caller still gets the
        // message. The registration is kept, which lets tests read the locations afterwards.
        // Exceptions of other types pass through.
        EXPECT_EQ(code, expectedCode) << std::hex << code;
        return lx::errorMessage();
    }
    ADD_FAILURE() << "no error thrown";
    return {};
}

template <typename Predicate>
bool eventually(Predicate&& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tried before the clock is read, so it gets at least one chance even with a
    // limit of zero. The 20 s are an upper bound; success returns within about a millisecond.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace pcitest
