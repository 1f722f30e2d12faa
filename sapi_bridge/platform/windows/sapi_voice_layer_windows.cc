/*
 * Adapts SAPI 5's COM interfaces to the bridge's voice-layer abstractions. SapiSpeechEngine
 * creates the voice and token category in-process. Each wrapper owns its COM pointer through
 * ComRef and hands out further wrappers (enumerator to tokens, tokens and keys to subkeys), so
 * each reference is released when its wrapper is destroyed. Texts SAPI allocates are copied into
 * SapiText and freed at once. SapiVoice's output and voice setters cast their arguments back to
 * the wrappers made here, so objects from another implementation must not be passed in.
 */
#include "platform/windows/sapi_voice_layer_windows.h"

#include <objbase.h>
#include <sapi.h>
#include <windows.h>

#include <cwchar>
#include <string>
#include <utility>

namespace quorvane::bridge {
namespace {

// Class and interface identifiers as published for SAPI 5.
constexpr GUID kClsidSpVoice = {
    0x96749377, 0x3391, 0x11D2, {0x9E, 0xE3, 0x00, 0xC0, 0x4F, 0x79, 0x73, 0x96}};
constexpr GUID kIidISpVoice = {
    0x6C44DF74, 0x72B9, 0x4992, {0xA1, 0xEC, 0xEF, 0x99, 0x6E, 0x04, 0x22, 0xD4}};
constexpr GUID kClsidSpObjectTokenCategory = {
    0xA910187F, 0x0C7A, 0x45AC, {0x92, 0xCC, 0x59, 0xED, 0xAF, 0xB7, 0x7B, 0x53}};
constexpr GUID kIidISpObjectTokenCategory = {
    0x2D3D3845, 0x39AF, 0x4850, {0xBB, 0xF9, 0x40, 0xB4, 0x97, 0x80, 0x01, 0x1D}};

// Owns one COM reference.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  explicit ComRef(T* pointer) : pointer_(pointer) {}
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  // Moving leaves the source null, so only one ComRef ever releases a given reference.
  ComRef(ComRef&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  // Releases the held reference before taking over the other one. The self check keeps a self-move
  // from releasing the pointer it would then keep.
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) {
      Reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }
  ~ComRef() { Reset(); }
  void Reset() {
    if (pointer_) pointer_->Release();
    pointer_ = nullptr;
  }
  T* Get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  // Releases any current pointer first, so a COM call writing an out-parameter through it cannot
  // leak the old reference.
  T** Put() {
    Reset();
    return &pointer_;
  }
  explicit operator bool() const { return pointer_ != nullptr; }

 private:
  T* pointer_ = nullptr;
};

// SAPI takes wchar_t strings, which must be UTF-16 like char16_t; the assertion checks that at
// compile time, so the buffer is reinterpreted without conversion. The pointer is valid only while
// `text` lives and is unchanged.
const wchar_t* WidePointer(const std::u16string& text) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t expected");
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// Takes over a text SAPI allocated: measures it up to its terminator, at most
// kMaxTokenTextUnits units (the bridge drops a text that reaches the limit), and frees it.
SapiText TakeText(wchar_t* text) {
  // A null text, meaning SAPI returned nothing, becomes nullopt, which differs from an empty
  // string.
  if (!text) return std::nullopt;
  const std::size_t length = wcsnlen(text, kMaxTokenTextUnits);
  // The copy is taken before CoTaskMemFree, since the buffer is invalid afterwards.
  std::u16string copy(reinterpret_cast<const char16_t*>(text), length);
  CoTaskMemFree(text);
  return copy;
}

class SapiDataKey final : public DataKey {
 public:
  explicit SapiDataKey(ComRef<ISpDataKey> key) : key_(std::move(key)) {}
  HResult GetStringValue(std::u16string_view name, SapiText& value) override {
    const std::u16string value_name(name);
    wchar_t* text = nullptr;
    // An empty name goes to SAPI as a null pointer, which reads the key's default value. The
    // u16string copy supplies the terminator a string_view may lack.
    HRESULT status = key_->GetStringValue(name.empty() ? nullptr : WidePointer(value_name), &text);
    // The output is replaced even on failure, so `value` is nullopt whenever SAPI returned no
    // text.
    value = TakeText(text);
    return status;
  }
  HResult OpenKey(std::u16string_view subkey, std::unique_ptr<DataKey>& key) override {
    const std::u16string name(subkey);
    ComRef<ISpDataKey> opened;
    HRESULT status = key_->OpenKey(WidePointer(name), opened.Put());
    // A wrapper is stored only on success with a non-null key; otherwise `key` is left as it was
    // and only the status reports the outcome.
    if (SUCCEEDED(status) && opened) key = std::make_unique<SapiDataKey>(std::move(opened));
    return status;
  }

 private:
  ComRef<ISpDataKey> key_;
};

class SapiObjectToken final : public ObjectToken {
 public:
  explicit SapiObjectToken(ComRef<ISpObjectToken> token) : token_(std::move(token)) {}
  HResult GetId(SapiText& id) override {
    wchar_t* text = nullptr;
    HRESULT status = token_->GetId(&text);
    id = TakeText(text);
    return status;
  }
  HResult GetStringValue(std::u16string_view name, SapiText& value) override {
    const std::u16string value_name(name);
    wchar_t* text = nullptr;
    HRESULT status =
        token_->GetStringValue(name.empty() ? nullptr : WidePointer(value_name), &text);
    value = TakeText(text);
    return status;
  }
  HResult OpenKey(std::u16string_view subkey, std::unique_ptr<DataKey>& key) override {
    const std::u16string name(subkey);
    ComRef<ISpDataKey> opened;
    HRESULT status = token_->OpenKey(WidePointer(name), opened.Put());
    if (SUCCEEDED(status) && opened) key = std::make_unique<SapiDataKey>(std::move(opened));
    return status;
  }
  // Exposes the raw token for SapiVoice's SetVoice and SetOutputToken; the wrapper keeps the
  // reference.
  ISpObjectToken* Get() const { return token_.Get(); }

 private:
  ComRef<ISpObjectToken> token_;
};

class SapiTokenEnumerator final : public TokenEnumerator {
 public:
  explicit SapiTokenEnumerator(ComRef<IEnumSpObjectTokens> tokens) : tokens_(std::move(tokens)) {}
  HResult Next(std::unique_ptr<ObjectToken>& token) override {
    ComRef<ISpObjectToken> fetched;
    ULONG count = 0;
    // Fetches one token per call.
    HRESULT status = tokens_->Next(1, fetched.Put(), &count);
    if (FAILED(status)) return status;
    // End of enumeration is reported as S_FALSE whether SAPI signals it by status, a zero count or
    // a null token, and `token` is then left untouched.
    if (status == S_FALSE || count == 0 || !fetched) return S_FALSE;
    token = std::make_unique<SapiObjectToken>(std::move(fetched));
    return status;
  }

 private:
  ComRef<IEnumSpObjectTokens> tokens_;
};

class SapiTokenCategory final : public TokenCategory {
 public:
  explicit SapiTokenCategory(ComRef<ISpObjectTokenCategory> category)
      : category_(std::move(category)) {}
  HResult SetId(std::u16string_view path) override {
    const std::u16string id(path);
    // FALSE: the category is not created when the id does not exist, so an unknown path fails
    // here.
    return category_->SetId(WidePointer(id), FALSE);
  }
  HResult EnumTokens(std::unique_ptr<TokenEnumerator>& tokens) override {
    ComRef<IEnumSpObjectTokens> enumerator;
    // Null required and optional attribute filters enumerate every token in the category.
    HRESULT status = category_->EnumTokens(nullptr, nullptr, enumerator.Put());
    if (SUCCEEDED(status) && enumerator) {
      tokens = std::make_unique<SapiTokenEnumerator>(std::move(enumerator));
    }
    return status;
  }

 private:
  ComRef<ISpObjectTokenCategory> category_;
};

class SapiOutputStream final : public OutputStream {
 public:
  // The COM stream is a public member so SetOutputStream can hand it back to SAPI.
  explicit SapiOutputStream(ComRef<ISpStreamFormat> stream) : stream(std::move(stream)) {}
  ComRef<ISpStreamFormat> stream;
};

class SapiVoice final : public SpeechVoice {
 public:
  explicit SapiVoice(ComRef<ISpVoice> voice) : voice_(std::move(voice)) {}

  HResult SetPriority(std::int32_t priority) override {
    // The value is passed through as SPVPRIORITY without range checks.
    return voice_->SetPriority(static_cast<SPVPRIORITY>(priority));
  }
  HResult GetOutputStream(std::unique_ptr<OutputStream>& stream) override {
    ComRef<ISpStreamFormat> format;
    HRESULT status = voice_->GetOutputStream(format.Put());
    if (SUCCEEDED(status) && format) stream = std::make_unique<SapiOutputStream>(std::move(format));
    return status;
  }
  HResult SetOutputStream(OutputStream& stream, bool allow_format_changes) override {
    // The static cast requires `stream` to have come from this layer's GetOutputStream.
    return voice_->SetOutput(static_cast<SapiOutputStream&>(stream).stream.Get(),
                             allow_format_changes ? TRUE : FALSE);
  }
  HResult SetOutputToken(ObjectToken* token, bool allow_format_changes) override {
    // A null token passes a null output, which SAPI takes as the default audio output; any other
    // token must be a SapiObjectToken.
    IUnknown* output = token ? static_cast<SapiObjectToken*>(token)->Get() : nullptr;
    return voice_->SetOutput(output, allow_format_changes ? TRUE : FALSE);
  }
  HResult SetVoice(ObjectToken& token) override {
    return voice_->SetVoice(static_cast<SapiObjectToken&>(token).Get());
  }
  HResult GetVolume(std::uint16_t& volume) override {
    USHORT value = 0;
    HRESULT status = voice_->GetVolume(&value);
    // Copied even on failure, when `volume` gets 0 unless SAPI wrote something.
    volume = value;
    return status;
  }
  HResult SetVolume(std::uint16_t volume) override { return voice_->SetVolume(volume); }
  HResult SetRate(std::int32_t rate) override { return voice_->SetRate(rate); }
  HResult Speak(std::u16string_view text, std::uint32_t flags) override {
    // The copy adds the terminator SAPI needs. Flags go to SAPI unchanged, and no stream number is
    // requested.
    const std::u16string terminated(text);
    return voice_->Speak(WidePointer(terminated), flags, nullptr);
  }
  HResult Pause() override { return voice_->Pause(); }
  HResult Resume() override { return voice_->Resume(); }
  HResult GetStatus(VoiceStatus& status, SapiText& last_bookmark) override {
    SPVOICESTATUS record{};
    wchar_t* bookmark = nullptr;
    HRESULT result = voice_->GetStatus(&record, &bookmark);
    // The bookmark is taken even on failure so its buffer is freed. Only the running state is read
    // from the status record.
    last_bookmark = TakeText(bookmark);
    if (SUCCEEDED(result)) status.running_state = record.dwRunningState;
    return result;
  }

 private:
  ComRef<ISpVoice> voice_;
};

}  // namespace

HResult SapiSpeechEngine::Initialize() { return CoInitializeEx(nullptr, COINIT_MULTITHREADED); }

void SapiSpeechEngine::Uninitialize() { CoUninitialize(); }

HResult SapiSpeechEngine::CreateVoice(std::unique_ptr<SpeechVoice>& voice) {
  ComRef<ISpVoice> created;
  HRESULT status = CoCreateInstance(kClsidSpVoice, nullptr, CLSCTX_INPROC_SERVER, kIidISpVoice,
                                    reinterpret_cast<void**>(created.Put()));
  if (SUCCEEDED(status) && created) voice = std::make_unique<SapiVoice>(std::move(created));
  // A success that still leaves no voice becomes E_POINTER, so a succeeding status always comes
  // with a non-null voice.
  return SUCCEEDED(status) && !voice ? E_POINTER : status;
}

HResult SapiSpeechEngine::CreateTokenCategory(std::unique_ptr<TokenCategory>& category) {
  ComRef<ISpObjectTokenCategory> created;
  HRESULT status = CoCreateInstance(kClsidSpObjectTokenCategory, nullptr, CLSCTX_INPROC_SERVER,
                                    kIidISpObjectTokenCategory,
                                    reinterpret_cast<void**>(created.Put()));
  if (SUCCEEDED(status) && created) {
    category = std::make_unique<SapiTokenCategory>(std::move(created));
  }
  // As in CreateVoice, a success without a category is reported as E_POINTER.
  return SUCCEEDED(status) && !category ? E_POINTER : status;
}

}  // namespace quorvane::bridge
