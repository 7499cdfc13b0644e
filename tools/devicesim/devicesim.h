#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace devicesim {

using Bytes = std::vector<uint8_t>;

// Device memory: the policy block in flash and the peripheral record in RAM.
constexpr uint32_t kFlashAddress = 0x08008000;
constexpr size_t kFlashSize = 512;
constexpr uint32_t kRamAddress = 0x2000AA00; // attached-device record, then interface table
constexpr size_t kRecordSize = 64;
constexpr size_t kInterfaceTableSize = 32;
constexpr size_t kRamSize = kRecordSize + kInterfaceTableSize;

enum class Command
{
    GetInfo,
    GetData,
    SetData,
    Count
};

const char* commandName(Command command);
bool parseCommandName(const std::string& text, Command& command);

// Faults applied to the answers of one command.
struct Fault
{
    bool ack = false; // answer 0x55 <ackValue> instead
    uint8_t ackValue = 0;
    bool badMagic = false; // first answer byte replaced
    uint8_t magicValue = 0x00;
    bool badLength = false; // payload length field of data frames
    uint16_t lengthValue = 0;
    int shortBytes = -1; // only this many answer bytes are sent
    int delayMs = 0;     // the answer leaves this much later
    bool silent = false; // no answer at all
    bool loseWrite = false; // PROD_SET_DATA acknowledged, memory left as it was
    bool stray = false;     // another request's answer goes out first
    int times = -2;         // this command's own --fault-times (-2: the global one)
    int skip = -1;          // this command's own --fault-skip (-1: the global one)
};

// A fault of one request by its place in the whole exchange (--at K:FAULT),
// whatever its command: the K-th request the device takes, counted from 1.
struct StepFault
{
    enum class Kind
    {
        Ack,    // answer the acknowledgement 0x55 <value> instead (a refusal is not stored)
        Silent, // no answer (a PROD_SET_DATA is still stored)
        Delay,  // the answer leaves <value> milliseconds late
        Unplug  // no answer, nothing stored: the device goes (see unplugRequested)
    };
    int exchange = 0;
    Kind kind = Kind::Silent;
    int value = 0;
};

// The USB device attached to the device's peripheral port, with its interfaces.
struct Peripheral
{
    bool present = true;
    uint8_t usbClass = 0x08, usbSubclass = 0x06, usbProtocol = 0x50;
    uint16_t vendorId = 0x0781, productId = 0x5567, bcd = 0x0100;
    std::string serial = "4C530001230101117433";
    std::vector<std::array<uint8_t, 3>> interfaces{{0x08, 0x06, 0x50}};
};

// Answer to one complete request.
struct Answer
{
    Bytes bytes;
    int delayMs = 0;
};

// The protocol side of the device: collects request bytes, answers complete
// frames, rejects malformed ones. Owns the memory image.
class Device
{
public:
    Device(int channels, const Peripheral& peripheral);

    std::array<uint8_t, kFlashSize>& flash() { return m_flash; }
    void setFault(Command command, const Fault& fault) { m_faults[size_t(command)] = fault; }
    // Limits every fault to the first `times` exchanges of its command (-1: always).
    void setFaultTimes(int times) { m_faultTimes = times; }
    // Lets the first `count` exchanges of each command pass before its fault applies.
    void setFaultSkip(int count) { m_faultSkip = count; }
    void addStepFault(const StepFault& fault) { m_stepFaults.push_back(fault); }
    // A request met an Unplug step fault: the device is to go now, unanswered.
    bool unplugRequested() const { return m_unplugRequested; }

    // Called for every message the device has for its operator (stderr).
    std::function<void(const std::string&)> report;
    // Called with the request's number (from 1) when a request is complete,
    // before the device acts on it or answers it (--pause-at).
    std::function<void(int exchange)> beforeAnswer;
    // Called after the flash changed.
    std::function<void()> flashChanged;
    bool verbose = false;

    // Feeds received bytes; returns the answers of the requests they completed.
    std::vector<Answer> feed(const uint8_t* data, size_t size);
    // Drops an incomplete request after the line has been quiet too long.
    void lineIdle();
    bool waitsForIdle() const { return !m_buffer.empty() || m_discarding; }
    int exchanges() const { return m_exchanges; }

private:
    bool takeRequest(std::vector<Answer>& answers);
    Answer answerGetInfo(const Bytes& request);
    Answer answerGetData(const Bytes& request);
    Answer answerSetData(const Bytes& request, bool store);
    // Counts the exchange and says whether the command's fault applies to it.
    bool takeFault(Command command);
    Answer applyFault(Command command, Answer answer);
    const StepFault* stepFault(int exchange) const;
    void say(const std::string& text) const;

    int m_channels;
    std::array<uint8_t, kFlashSize> m_flash{};
    std::array<uint8_t, kRamSize> m_ram{};
    Fault m_faults[size_t(Command::Count)]{};
    int m_faultUses[size_t(Command::Count)]{};
    int m_faultTimes = -1;
    int m_faultSkip = 0;
    int m_seen[size_t(Command::Count)]{};
    Bytes m_buffer;
    bool m_discarding = false;
    size_t m_discarded = 0;
    int m_exchanges = 0;
    std::vector<StepFault> m_stepFaults;
    bool m_unplugRequested = false;
};

std::string hex(const uint8_t* data, size_t size);

} // namespace devicesim
