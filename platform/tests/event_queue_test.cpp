// The event queue and media events as Media Foundation documents them:
// synchronous and asynchronous reads, one outstanding request at a time,
// values the queue keeps its own copy of, and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "platform/tests/probe.h"

namespace {

using zarn::ComPtr;

// Drives a Media Foundation event queue through its public interfaces and checks what the calls
// return, what the events carry and who still holds references. Each queue test makes its own
// queue with NewQueue and shuts it down. An asynchronous read has two halves: the test thread
// calls BeginGetEvent, and the callback's Invoke then calls EndGetEvent on another thread.
// RecordingCallback keeps what Invoke saw under a mutex, so a test must call Wait before it trusts
// the getters.
constexpr GUID kExtendedType{
    0x5b7a1c3e, 0x2f4d, 0x4e6a, {0x91, 0x0b, 0x3c, 0x5d, 0x7e, 0x9f, 0xa1, 0xb2}};

// Records what Invoke received: the thread, the state and the event it ended.
class RecordingCallback final
    : public zarn::ComObject<RecordingCallback, zarn::Interfaces<IMFAsyncCallback>,
                             IMFAsyncCallback> {
 public:
  explicit RecordingCallback(IMFMediaEventQueue* queue) : queue_(queue) {}

  // E_NOTIMPL is an allowed answer here: Media Foundation then assumes the default callback
  // behaviour.
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  // Ends the request before taking the lock, then stores the results in one locked step, so a
  // woken test sees them together. A failed EndGetEvent is recorded in end_result_ for the test to
  // check; Invoke itself still returns S_OK.
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override {
    ComPtr<IMFMediaEvent> event;
    const HRESULT hr = queue_->EndGetEvent(result, event.Put());
    std::lock_guard lock(mutex_);
    end_result_ = hr;
    event_ = event;
    state_ = result->GetStateNoAddRef();
    thread_ = std::this_thread::get_id();
    invoked_ = true;
    done_.notify_all();
    return S_OK;
  }

  // Waits for Invoke; false if it did not come within a generous limit.
  bool Wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers an Invoke that ran before Wait was called: invoked_ stays true, so Wait
    // returns at once. Nothing resets it, so one callback object serves one request.
    return done_.wait_for(lock, std::chrono::seconds(10), [this] { return invoked_; });
  }

  HRESULT end_result() {
    std::lock_guard lock(mutex_);
    return end_result_;
  }
  ComPtr<IMFMediaEvent> event() {
    std::lock_guard lock(mutex_);
    return event_;
  }
  IUnknown* state() {
    std::lock_guard lock(mutex_);
    return state_;
  }
  std::thread::id thread() {
    std::lock_guard lock(mutex_);
    return thread_;
  }

 private:
  // A raw pointer that holds no reference: the test's own ComPtr must keep the queue alive until
  // Invoke has finished.
  IMFMediaEventQueue* const queue_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool invoked_ = false;
  // Starts as a failure so that a callback that never ran cannot pass for a successful read.
  HRESULT end_result_ = E_FAIL;
  ComPtr<IMFMediaEvent> event_;
  // Borrowed from the async result without a reference. Tests compare it by address and do not
  // call through it.
  IUnknown* state_ = nullptr;
  std::thread::id thread_;
};

// A caller's state object. Work-queue threads may release their references
// to it a little after the callback returns, so it lives on the heap.
class State final
    : public zarn::ComObject<State, zarn::Interfaces<IMFAsyncCallback>, IMFAsyncCallback> {
 public:
  // State objects are passed as state, not as callbacks. The two methods are there because the
  // interface requires them.
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult*) override { return E_NOTIMPL; }
};

ComPtr<IUnknown> NewState() {
  ComPtr<IUnknown> state;
  // Asks for IUnknown by QueryInterface because COM promises the same IUnknown pointer for an
  // object each time, which makes the later address comparisons valid. The reference gained here
  // keeps the object alive once the temporary from Make is gone.
  zarn::Make<State>()->QueryInterface(IidOf<IUnknown>(), state.PutVoid());
  return state;
}

ComPtr<IMFMediaEventQueue> NewQueue() {
  ComPtr<IMFMediaEventQueue> queue;
  // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
  EXPECT_EQ(MFCreateEventQueue(queue.Put()), S_OK);
  return queue;
}

MediaEventType TypeOf(IMFMediaEvent* event) {
  MediaEventType type = MEUnknown;
  EXPECT_EQ(event->GetType(&type), S_OK);
  return type;
}

TEST(MediaEventTest, GettersReturnWhatTheEventWasCreatedWith) {
  wchar_t text[] = L"started";
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_LPWSTR;
  // The variant borrows a stack array, so it must not be passed to PropVariantClear, which would
  // free the pointer as task memory.
  value.pwszVal = text;
  ComPtr<IMFMediaEvent> event;
  // E_FAIL is the status the event carries, not the outcome of a call: creation and GetStatus both
  // return S_OK while the stored status is a failure code.
  ASSERT_EQ(MFCreateMediaEvent(MEStreamStarted, kExtendedType, E_FAIL, &value, event.Put()), S_OK);
  text[0] = L'X';  // the event holds its own copy

  GUID extended{};
  HRESULT status = S_OK;
  EXPECT_EQ(TypeOf(event.Get()), MEStreamStarted);
  ASSERT_EQ(event->GetExtendedType(&extended), S_OK);
  EXPECT_TRUE(extended == kExtendedType);
  ASSERT_EQ(event->GetStatus(&status), S_OK);
  EXPECT_EQ(status, E_FAIL);
  PROPVARIANT read;
  PropVariantInit(&read);
  ASSERT_EQ(event->GetValue(&read), S_OK);
  ASSERT_EQ(read.vt, VT_LPWSTR);
  EXPECT_EQ(std::wstring(read.pwszVal), L"started");
  // GetValue handed out a copy that belongs to the caller, so this variant, unlike the one above,
  // has to be cleared.
  PropVariantClear(&read);

  // An event is also an attribute store.
  EXPECT_EQ(event->SetUINT32(kExtendedType, 3), S_OK);
  UINT32 attribute = 0;
  EXPECT_EQ(event->GetUINT32(kExtendedType, &attribute), S_OK);
  EXPECT_EQ(attribute, 3u);
}

TEST(MediaEventTest, NoValueMeansAnEmptyVariant) {
  ComPtr<IMFMediaEvent> event;
  ASSERT_EQ(MFCreateMediaEvent(MESourceStopped, GUID_NULL, S_OK, nullptr, event.Put()), S_OK);
  PROPVARIANT read;
  PropVariantInit(&read);
  // A type other than VT_EMPTY shows that GetValue really writes the variant. VT_UI4 owns no
  // memory, so overwriting it leaks nothing.
  read.vt = VT_UI4;
  ASSERT_EQ(event->GetValue(&read), S_OK);
  EXPECT_EQ(read.vt, VT_EMPTY);
}

TEST(EventQueueTest, GetEventWithoutWaitingOnAnEmptyQueueReportsNoEvents) {
  ComPtr<IMFMediaEventQueue> queue = NewQueue();
  ComPtr<IMFMediaEvent> event;
  EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()), MF_E_NO_EVENTS_AVAILABLE);
  EXPECT_FALSE(event);
  queue->Shutdown();
}

TEST(EventQueueTest, EventsComeOutInTheOrderTheyWentIn) {
  ComPtr<IMFMediaEventQueue> queue = NewQueue();
  constexpr MediaEventType kTypes[] = {MESourceStarted, MENewStream, MEStreamStarted, MEMediaSample,
                                       MESourceStopped};
  for (MediaEventType type : kTypes) {
    ASSERT_EQ(queue->QueueEventParamVar(type, GUID_NULL, S_OK, nullptr), S_OK);
  }
  for (MediaEventType type : kTypes) {
    ComPtr<IMFMediaEvent> event;
    ASSERT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()), S_OK);
    EXPECT_EQ(TypeOf(event.Get()), type);
  }
  ComPtr<IMFMediaEvent> event;
  // Five events went in and five came out; a sixth read finds nothing, so no event was delivered
  // twice.
  EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()), MF_E_NO_EVENTS_AVAILABLE);
  queue->Shutdown();
}

TEST(EventQueueTest, BlockingGetEventWakesWhenAnotherThreadQueues) {
  ComPtr<IMFMediaEventQueue> queue = NewQueue();
  std::thread producer([&] {
    // The pause makes it likely that the main thread is already blocked in GetEvent. The result
    // does not depend on it: if the event is queued first, GetEvent returns it directly.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(queue->QueueEventParamVar(MEMediaSample, GUID_NULL, S_OK, nullptr), S_OK);
  });
  ComPtr<IMFMediaEvent> event;
  ASSERT_EQ(queue->GetEvent(0, event.Put()), S_OK);
  EXPECT_EQ(TypeOf(event.Get()), MEMediaSample);
  producer.join();
  queue->Shutdown();
}

TEST(EventQueueTest, BlockingGetEventEndsWithShutdown) {
  ComPtr<IMFMediaEventQueue> queue = NewQueue();
  std::thread closer([&] {
    // Either order gives the same answer: a reader already waiting is woken with MF_E_SHUTDOWN,
    // and one that arrives later is refused with it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(queue->Shutdown(), S_OK);
  });
  ComPtr<IMFMediaEvent> event;
  EXPECT_EQ(queue->GetEvent(0, event.Put()), MF_E_SHUTDOWN);
  closer.join();
}

TEST(EventQueueTest, BeginGetEventInvokesTheCallbackOnAnotherThread) {
  ComPtr<IMFMediaEventQueue> queue = NewQueue();
  ComPtr<IUnknown> state = NewState();
  ComPtr<RecordingCallback> callback = zarn::Make<RecordingCallback>(queue.Get());
  // The request is made while the queue is still empty, so it stays pending until the next line
  // queues an event.
  ASSERT_EQ(queue->BeginGetEvent(callback.Get(), state.Get()), S_OK);
  ASSERT_EQ(queue->QueueEventParamVar(MESourceStarted, kExtendedType, S_OK, nullptr), S_OK);
  ASSERT_TRUE(callback->Wait());
  EXPECT_EQ(callback->end_result(), S_OK);
  ASSERT_TRUE(callback->event());
  EXPECT_EQ(TypeOf(callback->event().Get()), MESourceStarted);
  EXPECT_EQ(callback->state(), state.Get());
  // Shows that Invoke did not run inside the BeginGetEvent or QueueEventParamVar call on this
  // thread.
  EXPECT_NE(callback->thread(), std::this_thread::get_id());
  // The event went to the callback, not back into the queue.
  ComPtr<IMFMediaEvent> event;
  EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()), MF_E_NO_EVENTS_AVAILABLE);
  EXPECT_EQ(queue->Shutdown(), S_OK);
}

TEST(EventQueueTest, BeginGetEventOnAQueueWithAnEventAnswersAtOnce) {
  ComPtr<IMFMediaEventQueue> queue = NewQueue();
  ASSERT_EQ(queue->QueueEventParamVar(MENewStream, GUID_NULL, S_OK, nullptr), S_OK);
  ComPtr<RecordingCallback> callback = zarn::Make<RecordingCallback>(queue.Get());
  // The event is already there, yet the answer still comes through the callback, so the test has
  // to wait for it. A null state is accepted.
  ASSERT_EQ(queue->BeginGetEvent(callback.Get(), nullptr), S_OK);
  ASSERT_TRUE(callback->Wait());
  ASSERT_TRUE(callback->event());
  EXPECT_EQ(TypeOf(callback->event().Get()), MENewStream);
  queue->Shutdown();
}

TEST(EventQueueTest, OnlyOneRequestMayBeOutstanding) {
  ComPtr<IMFMediaEventQueue> queue = NewQueue();
  ComPtr<IUnknown> first_state = NewState();
  ComPtr<IUnknown> second_state = NewState();
  ComPtr<RecordingCallback> callback = zarn::Make<RecordingCallback>(queue.Get());
  ComPtr<RecordingCallback> other = zarn::Make<RecordingCallback>(queue.Get());
  ASSERT_EQ(queue->BeginGetEvent(callback.Get(), first_state.Get()), S_OK);
  // The callback decides which error comes back, not the state. The same callback with a different
  // state gives MF_E_MULTIPLE_BEGIN; another callback with the first state gives
  // MF_E_MULTIPLE_SUBSCRIBERS.
  EXPECT_EQ(queue->BeginGetEvent(callback.Get(), second_state.Get()), MF_E_MULTIPLE_BEGIN);
  EXPECT_EQ(queue->BeginGetEvent(other.Get(), first_state.Get()), MF_E_MULTIPLE_SUBSCRIBERS);
  ComPtr<IMFMediaEvent> event;
  // A synchronous read counts as a second subscriber while a request is pending, so it is refused
  // even with MF_EVENT_FLAG_NO_WAIT.
  EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()), MF_E_MULTIPLE_SUBSCRIBERS);

  // The first request is still the one answered.
  ASSERT_EQ(queue->QueueEventParamVar(MEMediaSample, GUID_NULL, S_OK, nullptr), S_OK);
  ASSERT_TRUE(callback->Wait());
  // The refused calls must not have replaced the state stored with the first request.
  EXPECT_EQ(callback->state(), first_state.Get());
  queue->Shutdown();
}

TEST(EventQueueTest, QueueEventParamVarKeepsItsOwnCopyOfTheValue) {
  ComPtr<IMFMediaEventQueue> queue = NewQueue();
  wchar_t text[] = L"token";
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_LPWSTR;
  value.pwszVal = text;
  ASSERT_EQ(queue->QueueEventParamVar(MEMediaSample, kExtendedType, S_FALSE, &value), S_OK);
  // Changed after queueing but before reading: a queue that kept just the pointer would return
  // "Xoken".
  text[0] = L'X';

  ComPtr<IMFMediaEvent> event;
  ASSERT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()), S_OK);
  HRESULT status = S_OK;
  ASSERT_EQ(event->GetStatus(&status), S_OK);
  EXPECT_EQ(status, S_FALSE);
  PROPVARIANT read;
  PropVariantInit(&read);
  ASSERT_EQ(event->GetValue(&read), S_OK);
  ASSERT_EQ(read.vt, VT_LPWSTR);
  EXPECT_EQ(std::wstring(read.pwszVal), L"token");
  PropVariantClear(&read);
  queue->Shutdown();
}

TEST(EventQueueTest, QueueEventParamUnkCarriesTheObject) {
  // Declared outside the inner block so that it outlives the queue, the event and the variant,
  // whose references must be gone by the final check.
  zarn::testing::Probe probe;
  {
    ComPtr<IMFMediaEventQueue> queue = NewQueue();
    ASSERT_EQ(queue->QueueEventParamUnk(MENewStream, GUID_NULL, S_OK, &probe), S_OK);
    // A lower bound, because how many references the queue and its event take is their own affair.
    EXPECT_GE(probe.References(), 1u);
    ComPtr<IMFMediaEvent> event;
    ASSERT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()), S_OK);
    PROPVARIANT read;
    PropVariantInit(&read);
    ASSERT_EQ(event->GetValue(&read), S_OK);
    ASSERT_EQ(read.vt, VT_UNKNOWN);
    EXPECT_EQ(read.punkVal, static_cast<IUnknown*>(&probe));
    // Releases the reference that GetValue added for the object in the variant.
    PropVariantClear(&read);
    queue->Shutdown();
  }
  EXPECT_EQ(probe.References(), 0u);
}

TEST(EventQueueTest, AfterShutdownEveryCallFailsWithShutdown) {
  zarn::testing::Probe probe;
  {
    ComPtr<IMFMediaEventQueue> queue = NewQueue();
    ASSERT_EQ(queue->QueueEventParamUnk(MENewStream, GUID_NULL, S_OK, &probe), S_OK);
    ASSERT_EQ(queue->Shutdown(), S_OK);
    // Shutting down dropped the queued event and its object.
    EXPECT_EQ(probe.References(), 0u);

    ComPtr<IMFMediaEvent> event;
    ASSERT_EQ(MFCreateMediaEvent(MEError, GUID_NULL, S_OK, nullptr, event.Put()), S_OK);
    ComPtr<RecordingCallback> callback = zarn::Make<RecordingCallback>(queue.Get());
    ComPtr<IMFAsyncResult> result;
    // EndGetEvent needs a real result object, so that its failure below comes from the shutdown
    // and not from a bad argument.
    ASSERT_EQ(MFCreateAsyncResult(event.Get(), callback.Get(), nullptr, result.Put()), S_OK);
    ComPtr<IMFMediaEvent> out;
    EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, out.Put()), MF_E_SHUTDOWN);
    // Without the no-wait flag this call would block on an empty queue; after shutdown it has to
    // return instead.
    EXPECT_EQ(queue->GetEvent(0, out.Put()), MF_E_SHUTDOWN);
    EXPECT_EQ(queue->BeginGetEvent(callback.Get(), nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(queue->EndGetEvent(result.Get(), out.Put()), MF_E_SHUTDOWN);
    EXPECT_EQ(queue->QueueEvent(event.Get()), MF_E_SHUTDOWN);
    EXPECT_EQ(queue->QueueEventParamVar(MEError, GUID_NULL, S_OK, nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(queue->QueueEventParamUnk(MEError, GUID_NULL, S_OK, &probe), MF_E_SHUTDOWN);
  }
  // The refused QueueEventParamUnk call must not have kept a reference either.
  EXPECT_EQ(probe.References(), 0u);
}

TEST(EventQueueTest, ManyProducersAndAnAsynchronousReaderLoseNothing) {
  ComPtr<IMFMediaEventQueue> queue = NewQueue();
  constexpr int kProducers = 4;
  constexpr int kEach = 200;

  // Reads every event through chained BeginGetEvent calls, as a pipeline does.
  class Reader final
      : public zarn::ComObject<Reader, zarn::Interfaces<IMFAsyncCallback>, IMFAsyncCallback> {
   public:
    explicit Reader(IMFMediaEventQueue* queue) : queue_(queue) {}
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override {
      ComPtr<IMFMediaEvent> event;
      // A failed read ends the chain: nothing is counted and no new request is made, so WaitForAll
      // runs into its time limit and the test fails.
      if (FAILED(queue_->EndGetEvent(result, event.Put()))) return S_OK;
      std::lock_guard lock(mutex_);
      ++received_;
      done_.notify_all();
      // The next request comes after EndGetEvent, as one request at a time is allowed, and stops
      // at 4 * 200 = 800 events so that none is pending at shutdown. It is made with mutex_ held,
      // which relies on Invoke not running inside BeginGetEvent: the mutex is not recursive.
      if (received_ < kProducers * kEach) queue_->BeginGetEvent(this, nullptr);
      return S_OK;
    }
    bool WaitForAll() {
      std::unique_lock lock(mutex_);
      return done_.wait_for(lock, std::chrono::seconds(20),
                            [this] { return received_ == kProducers * kEach; });
    }

   private:
    IMFMediaEventQueue* const queue_;
    std::mutex mutex_;
    std::condition_variable done_;
    int received_ = 0;
  };

  ComPtr<Reader> reader = zarn::Make<Reader>(queue.Get());
  // Reading starts before any producer exists, so the first request meets an empty queue and later
  // ones race with the producers.
  ASSERT_EQ(queue->BeginGetEvent(reader.Get(), nullptr), S_OK);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&queue] {
      for (int i = 0; i < kEach; ++i) {
        EXPECT_EQ(queue->QueueEventParamVar(MEMediaSample, GUID_NULL, S_OK, nullptr), S_OK);
      }
    });
  }
  // Once the producers are joined, all 800 events are queued, and the time limit in WaitForAll
  // covers just the rest of the reading.
  for (std::thread& producer : producers) producer.join();
  EXPECT_TRUE(reader->WaitForAll());
  queue->Shutdown();
}

}  // namespace
