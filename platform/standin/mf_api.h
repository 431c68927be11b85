// The Media Foundation operations, event types, flags and result codes of the
// stand-in. The operations live in the shared library zarn-mf, so that the
// host, the camera library and a client in one process share one platform.
#pragma once

#include "platform/standin/com_base.h"
#include "platform/standin/mf_interfaces.h"
#include "platform/standin/propvariant.h"

constexpr ULONG MF_VERSION = 0x00020070;
constexpr DWORD MFSTARTUP_FULL = 0;

// Event types.
constexpr MediaEventType MEUnknown = 0;
constexpr MediaEventType MEError = 1;
constexpr MediaEventType MESourceStarted = 201;
constexpr MediaEventType MEStreamStarted = 202;
constexpr MediaEventType MENewStream = 205;
constexpr MediaEventType MEUpdatedStream = 206;
constexpr MediaEventType MESourceStopped = 207;
constexpr MediaEventType MEStreamStopped = 208;
constexpr MediaEventType MESourcePaused = 209;
constexpr MediaEventType MEStreamPaused = 210;
constexpr MediaEventType MEMediaSample = 213;

// IMFMediaEventGenerator::GetEvent flags.
constexpr DWORD MF_EVENT_FLAG_NO_WAIT = 0x00000001;

// IMFMediaSource::GetCharacteristics flags.
constexpr DWORD MFMEDIASOURCE_IS_LIVE = 0x1;

// IMFMediaType::IsEqual flags.
constexpr DWORD MF_MEDIATYPE_EQUAL_MAJOR_TYPES = 0x1;
constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_TYPES = 0x2;
constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_DATA = 0x4;
constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA = 0x8;

// Values of the colour attributes of video media types (MF_MT_YUV_MATRIX,
// MF_MT_VIDEO_NOMINAL_RANGE, MF_MT_VIDEO_PRIMARIES, MF_MT_TRANSFER_FUNCTION).
enum MFVideoTransferMatrix { MFVideoTransferMatrix_BT709 = 1, MFVideoTransferMatrix_BT601 = 2 };
enum MFNominalRange { MFNominalRange_0_255 = 1, MFNominalRange_16_235 = 2 };
enum MFVideoPrimaries { MFVideoPrimaries_BT709 = 2 };
enum MFVideoTransferFunction { MFVideoTransFunc_sRGB = 7 };

// Media Foundation result codes.
constexpr HRESULT MF_S_MULTIPLE_BEGIN = static_cast<HRESULT>(0x000D36D8u);
constexpr HRESULT MF_E_BUFFERTOOSMALL = static_cast<HRESULT>(0xC00D36B1u);
constexpr HRESULT MF_E_INVALIDREQUEST = static_cast<HRESULT>(0xC00D36B2u);
constexpr HRESULT MF_E_INVALIDSTREAMNUMBER = static_cast<HRESULT>(0xC00D36B3u);
constexpr HRESULT MF_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0xC00D36B4u);
constexpr HRESULT MF_E_NOTACCEPTING = static_cast<HRESULT>(0xC00D36B5u);
constexpr HRESULT MF_E_NOT_INITIALIZED = static_cast<HRESULT>(0xC00D36B6u);
constexpr HRESULT MF_E_UNSUPPORTED_REPRESENTATION = static_cast<HRESULT>(0xC00D36B7u);
constexpr HRESULT MF_E_NO_MORE_TYPES = static_cast<HRESULT>(0xC00D36B9u);
constexpr HRESULT MF_E_UNEXPECTED = static_cast<HRESULT>(0xC00D36BBu);
constexpr HRESULT MF_E_INVALIDTYPE = static_cast<HRESULT>(0xC00D36BDu);
constexpr HRESULT MF_E_INVALIDINDEX = static_cast<HRESULT>(0xC00D36BFu);
constexpr HRESULT MF_E_NO_SAMPLE_TIMESTAMP = static_cast<HRESULT>(0xC00D36C8u);
constexpr HRESULT MF_E_NO_SAMPLE_DURATION = static_cast<HRESULT>(0xC00D36C9u);
constexpr HRESULT MF_E_MULTIPLE_BEGIN = static_cast<HRESULT>(0xC00D36D9u);
constexpr HRESULT MF_E_MULTIPLE_SUBSCRIBERS = static_cast<HRESULT>(0xC00D36DAu);
constexpr HRESULT MF_E_NOT_FOUND = static_cast<HRESULT>(0xC00D36D5u);
constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = static_cast<HRESULT>(0xC00D36E6u);
constexpr HRESULT MF_E_NO_EVENTS_AVAILABLE = static_cast<HRESULT>(0xC00D3E80u);
constexpr HRESULT MF_E_INVALID_STATE_TRANSITION = static_cast<HRESULT>(0xC00D3E82u);
constexpr HRESULT MF_E_SHUTDOWN = static_cast<HRESULT>(0xC00D3E85u);

// The key of a scheduled work item, for MFCancelWorkItem.
using MFWORKITEM_KEY = std::uint64_t;

extern "C" {
HRESULT MFStartup(ULONG version, DWORD flags);
HRESULT MFShutdown();

HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32 initial_size);
HRESULT MFCreateEventQueue(IMFMediaEventQueue** queue);
HRESULT MFCreateMediaEvent(MediaEventType type, REFGUID extended_type, HRESULT status,
                           const PROPVARIANT* value, IMFMediaEvent** event);
HRESULT MFCreateAsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state,
                            IMFAsyncResult** result);
// Work items: `timeout` in milliseconds, negative (-timeout from now). The
// callback runs on a work-queue thread, or on the loop the process installed
// (platform/standin/mf/work_queue_executor.h); a cancelled item is never run.
HRESULT MFScheduleWorkItem(IMFAsyncCallback* callback, IUnknown* state, INT64 timeout,
                           MFWORKITEM_KEY* key);
HRESULT MFScheduleWorkItemEx(IMFAsyncResult* result, INT64 timeout, MFWORKITEM_KEY* key);
HRESULT MFCancelWorkItem(MFWORKITEM_KEY key);
HRESULT MFCreateMediaType(IMFMediaType** type);
HRESULT MFCreateStreamDescriptor(DWORD stream_identifier, DWORD type_count, IMFMediaType** types,
                                 IMFStreamDescriptor** descriptor);
HRESULT MFCreatePresentationDescriptor(DWORD stream_count, IMFStreamDescriptor** streams,
                                       IMFPresentationDescriptor** descriptor);
HRESULT MFCreateMemoryBuffer(DWORD max_length, IMFMediaBuffer** buffer);
HRESULT MFCreate2DMediaBuffer(DWORD width, DWORD height, DWORD fourcc, BOOL bottom_up,
                              IMFMediaBuffer** buffer);
HRESULT MFCreateSample(IMFSample** sample);

// The number of stand-in objects alive in this process: a test's scenario that
// released everything it obtained leaves it where it found it.
long ZarnMfLiveObjectCount();
}
