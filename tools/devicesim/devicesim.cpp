/*
 * Plays the device's end of a framed request and answer protocol on a raw byte stream, without
 * doing any input or output itself. The caller passes received bytes to feed(), which buffers
 * them, cuts off complete requests in takeRequest(), lets one handler per command build the answer
 * from the flash and RAM images, and then bends that answer if a fault applies. A malformed
 * request switches the device to discarding, and it stays deaf until the caller reports a quiet
 * line through lineIdle(), so the caller must keep time. Rejected requests advance the exchange
 * counter too, which is the number that step faults and the beforeAnswer callback go by.
 */
#include "devicesim.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace devicesim {

namespace {

constexpr uint8_t kRequestMarker = 0xAA;
constexpr uint8_t kAckMarker = 0x55;
constexpr uint8_t kDataMarker = 0xAA;
// Request header: marker, command code, four zero bytes, then a 16-bit little-endian length. Data
// answers put their length at the same offset 6.
constexpr size_t kHeaderSize = 8;
constexpr size_t kShortRequestSize = 60;
// The sub-command, chunk flag and address of a write lie between offset 8 and this one; the bytes
// to store follow.
constexpr size_t kSetDataHeaderSize = 16;
constexpr size_t kMaxRequestSize = 4104;
constexpr size_t kFrameSize = 60;
constexpr uint8_t kSubCommandData = 0x11;
constexpr uint16_t kInfoPayloadSize = 18;
constexpr uint16_t kDataPayloadSize = 37;
constexpr size_t kBlockSize = 32;
constexpr int kInfoEntries = 32;

constexpr uint8_t kCodeGetInfo = 0x05;
constexpr uint8_t kCodeGetData = 0x0D;
constexpr uint8_t kCodeSetData = 0x0E;

// The device's own acknowledgement values.
constexpr uint8_t kAckOk = 0x00;
constexpr uint8_t kAckUnknownCommand = 0x01;
constexpr uint8_t kAckBadSubCommand = 0x02;
constexpr uint8_t kAckBadAddress = 0x03;
constexpr uint8_t kAckLengthError = 0x04;
constexpr uint8_t kAckNoEntry = 0x07;
constexpr uint8_t kAckNotSupported = 0x1A;

// Acknowledgements of PROD_SET_DATA with which the tool sees the write refused.
bool isRefusal(uint8_t ack)
{
    // Other values, such as 0x01, replace the answer but do not keep the write from being stored.
    return ack == kAckLengthError || ack == 0x18 || ack == 0x19 || ack == kAckNotSupported;
}

uint16_t le16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t* p)
{
    // Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 as a
    // signed int would not fit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void putLe16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void putLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

Answer ackAnswer(uint8_t value)
{
    return Answer{{kAckMarker, value}, 0};
}

// The frame is 60 bytes whatever the payload, with zeros after it. The payload may therefore be 52
// bytes at most; the two sizes in use are 18 and 37.
Answer dataAnswer(uint8_t command, const uint8_t* payload, uint16_t size)
{
    Answer answer;
    answer.bytes.assign(kFrameSize, 0);
    answer.bytes[0] = kDataMarker;
    answer.bytes[1] = command;
    putLe16(answer.bytes.data() + 6, size);
    std::memcpy(answer.bytes.data() + 8, payload, size);
    return answer;
}

// All three arguments go to snprintf, and those the pattern does not name are ignored. They arrive
// as unsigned long, so patterns must use the l modifier (%lu, %02lx). Text beyond 255 characters
// is cut, which is why callers append hex dumps outside this call.
std::string format(const char* pattern, unsigned long a = 0, unsigned long b = 0, unsigned long c = 0)
{
    char text[256];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

} // namespace

// These names are also what parseCommandName() accepts, so a changed spelling changes the accepted
// input as well as the messages.
const char* commandName(Command command)
{
    switch (command) {
    case Command::GetInfo:
        return "get-info";
    case Command::GetData:
        return "get-data";
    case Command::SetData:
        return "set-data";
    default:
        return "?";
    }
}

// Tries each value below Count, so the enumerators must stay consecutive from 0. The match is
// exact and case-sensitive, and command is left untouched when nothing matches.
bool parseCommandName(const std::string& text, Command& command)
{
    for (int i = 0; i < int(Command::Count); ++i) {
        if (text == commandName(Command(i))) {
            command = Command(i);
            return true;
        }
    }
    return false;
}

std::string hex(const uint8_t* data, size_t size)
{
    std::string out;
    // Room for a space, two digits and the terminator. The bytes AA 05 come out as "aa 05", with
    // no space before the first.
    char byte[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, i ? " %02x" : "%02x", data[i]);
        out += byte;
    }
    return out;
}

// Without a peripheral the whole RAM image stays 0xFF, so a reader can tell absence from a record,
// whose first byte is 0.
Device::Device(int channels, const Peripheral& peripheral) : m_channels(channels)
{
    m_flash.fill(0xFF); // erased flash
    m_ram.fill(0xFF);
    uint8_t* record = m_ram.data();
    if (peripheral.present) {
        std::fill(record, record + kRecordSize, 0);
        record[0] = 0x00;
        record[1] = peripheral.usbClass;
        record[2] = peripheral.usbSubclass;
        record[3] = peripheral.usbProtocol;
        putLe16(record + 4, peripheral.vendorId);
        putLe16(record + 6, peripheral.productId);
        putLe16(record + 8, peripheral.bcd);
        // The serial fills the rest of the 64-byte record from offset 16, hence the limit of 48. A
        // shorter one is followed by the zeros written above; one of 48 has no terminator.
        std::memcpy(record + 16, peripheral.serial.data(), std::min<size_t>(peripheral.serial.size(), 48));
        uint8_t* table = m_ram.data() + kRecordSize;
        // Eight entries of four bytes fill the 32-byte table. Each used entry is a zero byte and
        // the three interface bytes, while unused entries keep 0xFF.
        for (size_t i = 0; i < peripheral.interfaces.size() && i < 8; ++i) {
            table[4 * i] = 0x00;
            std::memcpy(table + 4 * i + 1, peripheral.interfaces[i].data(), 3);
        }
    }
}

void Device::say(const std::string& text) const
{
    if (report)
        report(text);
}

// Input may be cut anywhere: a partial request stays in m_buffer for the next call, and several
// requests in one call give their answers in order.
std::vector<Answer> Device::feed(const uint8_t* data, size_t size)
{
    std::vector<Answer> answers;
    if (m_discarding) {
        // The rest of a rejected request: its length is unknown, so wait for a quiet line.
        m_discarded += size;
        return answers;
    }
    m_buffer.insert(m_buffer.end(), data, data + size);
    while (takeRequest(answers)) {
    }
    return answers;
}

// Ends both waiting states, a rejected request being discarded and a request that stopped short.
// The next byte is then read as the start of a new request. No answer is produced and no exchange
// counted.
void Device::lineIdle()
{
    if (m_discarding && m_discarded > 0)
        say(format("dropped %lu more bytes of the rejected request", m_discarded));
    m_discarding = false;
    m_discarded = 0;
    if (m_buffer.empty())
        return;
    say(format("dropped an incomplete request of %lu bytes: ", m_buffer.size()) +
        hex(m_buffer.data(), std::min<size_t>(m_buffer.size(), 64)) + (m_buffer.size() > 64 ? " ..." : ""));
    m_buffer.clear();
}

// Takes one request off the buffer if one is complete (or rejects a malformed
// start); returns false when more bytes are needed.
bool Device::takeRequest(std::vector<Answer>& answers)
{
    if (m_buffer.empty())
        return false;
    // Noise before a marker is dropped without an answer or a counted exchange. Returning true
    // makes feed() try again at the marker just found.
    if (m_buffer[0] != kRequestMarker) {
        const auto next = std::find(m_buffer.begin(), m_buffer.end(), kRequestMarker);
        const size_t skipped = size_t(next - m_buffer.begin());
        say(format("ignored %lu bytes before a request marker: ", skipped) +
            hex(m_buffer.data(), std::min<size_t>(skipped, 64)) + (skipped > 64 ? " ..." : ""));
        m_buffer.erase(m_buffer.begin(), next);
        return !m_buffer.empty();
    }
    // The code and length are judged together, so nothing is decided before all eight header bytes
    // are in.
    if (m_buffer.size() < kHeaderSize)
        return false;

    const uint8_t code = m_buffer[1];
    const uint16_t lengthField = le16(m_buffer.data() + 6);
    const bool zeroGap = le32(m_buffer.data() + 2) == 0;
    size_t total = 0;
    bool lengthOk = false;
    if (code == kCodeGetInfo || code == kCodeGetData) {
        total = kShortRequestSize;
        // For the two short requests the length field holds the full 60 bytes of the request,
        // header included.
        lengthOk = lengthField == kShortRequestSize;
    } else if (code == kCodeSetData) {
        // For a write the length field leaves out the 8-byte header: a field of 40 means 48 bytes
        // in all, of which 32 are data. The lower bound demands at least one data byte, so
        // answerSetData() can read its header fields and subtract 16 without underflow.
        total = size_t(lengthField) + kHeaderSize;
        lengthOk = total > kSetDataHeaderSize && total <= kMaxRequestSize;
    }

    if (code != kCodeGetInfo && code != kCodeGetData && code != kCodeSetData) {
        say(format("rejected a request with unknown command code 0x%02lx: ", code) +
            hex(m_buffer.data(), std::min<size_t>(m_buffer.size(), 16)));
        // With an unknown code the request's end cannot be found, so everything buffered goes,
        // even a following request that came in the same read.
        m_buffer.clear();
        m_discarding = true;
        answers.push_back(ackAnswer(kAckUnknownCommand));
        ++m_exchanges;
        return false;
    }
    if (!lengthOk || !zeroGap) {
        say(format("rejected a request of command 0x%02lx with length field %lu: ", code, lengthField) +
            (zeroGap ? "" : "(header bytes 2-5 not zero) ") + hex(m_buffer.data(), kHeaderSize));
        m_buffer.clear();
        m_discarding = true;
        answers.push_back(ackAnswer(kAckLengthError));
        ++m_exchanges;
        return false;
    }
    // The header is valid but the body is still arriving. The header is checked again on the next
    // call, with no state kept besides the buffer.
    if (m_buffer.size() < total)
        return false;

    // The request is copied out and removed before anything acts on it, so bytes after it stay in
    // place for the next round of feed().
    const Bytes request(m_buffer.begin(), m_buffer.begin() + long(total));
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + long(total));
    Command command = Command::GetInfo;
    if (code == kCodeGetData)
        command = Command::GetData;
    else if (code == kCodeSetData)
        command = Command::SetData;
    // The counter is raised later, so the number is computed here: the first request is 1 for
    // beforeAnswer and stepFault() alike.
    const int number = m_exchanges + 1;
    if (beforeAnswer)
        beforeAnswer(number);
    const StepFault* step = stepFault(number);
    if (step && step->kind == StepFault::Kind::Unplug) {
        // Pulled out while the request was on its way: nothing acted on, nothing answered.
        say(format("unplugged at request %lu (", number) + commandName(command) + ")");
        ++m_exchanges;
        m_buffer.clear();
        m_unplugRequested = true;
        return false;
    }
    // Called even when a step fault will win, so the command's own skip and times counters still
    // advance for this request.
    const bool faulted = takeFault(command);
    Answer answer;
    if (command == Command::GetInfo) {
        answer = answerGetInfo(request);
    } else if (command == Command::GetData) {
        answer = answerGetData(request);
    } else {
        // A device that refuses a write keeps its memory; so does a worn flash.
        const Fault& fault = m_faults[size_t(command)];
        const bool refused = (fault.ack && isRefusal(fault.ackValue)) ||
                             (step && step->kind == StepFault::Kind::Ack && isRefusal(uint8_t(step->value)));
        // An applied fault acknowledging 0x1A leaves the flash alone, whereas one acknowledging
        // 0x01 lets the bytes be stored and changes just the reply. The address checks run in both
        // cases.
        answer = answerSetData(request, !((faulted && (refused || fault.loseWrite)) || (step && refused)));
    }
    ++m_exchanges;
    // A step fault takes precedence: the command's own fault, stray answer included, is not
    // applied to this answer.
    if (step) {
        if (step->kind == StepFault::Kind::Ack)
            answer = ackAnswer(uint8_t(step->value));
        else if (step->kind == StepFault::Kind::Silent)
            answer.bytes.clear();
        else
            answer.delayMs = step->value;
        say(format("fault applied to the answer of request %lu (", number) + commandName(command) + ")");
        answers.push_back(answer);
        return true;
    }
    if (faulted && m_faults[size_t(command)].stray) {
        // As a late answer of an earlier, timed-out exchange would stand in the
        // line: a GET_DATA frame before a GET_INFO answer, a GET_INFO frame before
        // the others.
        uint8_t payload[kDataPayloadSize] = {};
        answers.push_back(command == Command::GetInfo ? dataAnswer(kCodeGetData, payload, kDataPayloadSize)
                                                      : dataAnswer(kCodeGetInfo, payload, kInfoPayloadSize));
        say(std::string("stray answer sent before the answer of ") + commandName(command));
    }
    answers.push_back(faulted ? applyFault(command, answer) : answer);
    return true;
}

Answer Device::answerGetInfo(const Bytes& request)
{
    const uint8_t index = request[8];
    if (verbose)
        say(format("rx GET_INFO entry %lu (%lu bytes): ", index, request.size()) +
            hex(request.data(), request.size()));
    // Entries 1 to 31 exist but carry just their index and zeros; from 32 on there is no entry.
    if (index >= kInfoEntries)
        return ackAnswer(kAckNoEntry);
    uint8_t payload[kInfoPayloadSize] = {};
    payload[0] = index;
    if (index == 0) {
        static const char kSerial[] = "XRLSIM0001";
        payload[1] = 0x02;                // hardware revision
        putLe32(payload + 2, 0x00010207); // firmware version
        // The channel count sits in the upper four bits: 4 channels give 0x40, 8 give 0x80.
        payload[6] = uint8_t((m_channels & 0x0F) << 4);
        std::memcpy(payload + 7, kSerial, sizeof kSerial - 1);
    }
    return dataAnswer(kCodeGetInfo, payload, kInfoPayloadSize);
}

Answer Device::answerGetData(const Bytes& request)
{
    const uint8_t subCommand = request[8];
    const uint32_t address = le32(request.data() + 9);
    if (verbose)
        say(format("rx GET_DATA sub-command 0x%02lx address 0x%08lx (%lu bytes): ", subCommand, address,
                   request.size()) +
            hex(request.data(), request.size()));
    if (subCommand != kSubCommandData) {
        say(format("rejected GET_DATA with sub-command 0x%02lx", subCommand));
        return ackAnswer(kAckBadSubCommand);
    }
    // A read returns 32 bytes that must lie within one region. The last valid flash address is
    // 0x080081E0, and the last in RAM is 0x2000AA40, where the interface table starts. The sums
    // are 64-bit so that an address near 0xFFFFFFFF cannot wrap round and pass.
    const uint8_t* memory = nullptr;
    if (address >= kFlashAddress && uint64_t(address) + kBlockSize <= uint64_t(kFlashAddress) + kFlashSize)
        memory = m_flash.data() + (address - kFlashAddress);
    else if (address >= kRamAddress && uint64_t(address) + kBlockSize <= uint64_t(kRamAddress) + kRamSize)
        memory = m_ram.data() + (address - kRamAddress);
    if (!memory) {
        say(format("rejected GET_DATA at unmapped address 0x%08lx", address));
        return ackAnswer(kAckBadAddress);
    }
    uint8_t payload[kDataPayloadSize] = {};
    payload[0] = subCommand;
    putLe32(payload + 1, address);
    std::memcpy(payload + 5, memory, kBlockSize);
    return dataAnswer(kCodeGetData, payload, kDataPayloadSize);
}

Answer Device::answerSetData(const Bytes& request, bool store)
{
    const uint8_t subCommand = request[8];
    // The chunk flag is logged but decides nothing; every write is stored at its own address as it
    // comes.
    const uint8_t chunkFlag = request[9];
    const uint32_t address = le32(request.data() + 12);
    const size_t size = request.size() - kSetDataHeaderSize;
    if (verbose)
        say(format("rx PROD_SET_DATA (%lu bytes, length field %lu, ", request.size(),
                   le16(request.data() + 6)) +
            format("chunk flag %lu, address 0x%08lx): ", chunkFlag, address) +
            hex(request.data(), request.size()));
    if (subCommand != kSubCommandData) {
        say(format("rejected PROD_SET_DATA with sub-command 0x%02lx", subCommand));
        return ackAnswer(kAckNotSupported);
    }
    if (address < kFlashAddress || address >= kFlashAddress + kFlashSize) {
        say(format("rejected PROD_SET_DATA at address 0x%08lx outside the policy block", address));
        return ackAnswer(kAckNotSupported);
    }
    // The start is known to be inside the block here. A write of 32 bytes at 0x080081F0 would end
    // 16 bytes past it and is refused whole, not cut.
    if (uint64_t(address) + size > uint64_t(kFlashAddress) + kFlashSize) {
        say(format("rejected PROD_SET_DATA of %lu bytes at 0x%08lx: past the end of the policy block", size,
                   address));
        return ackAnswer(kAckLengthError);
    }
    if (!store) {
        say("PROD_SET_DATA not stored (fault)");
        return ackAnswer(kAckOk);
    }
    std::memcpy(m_flash.data() + (address - kFlashAddress), request.data() + kSetDataHeaderSize, size);
    // Runs before the acknowledgement is handed back, so a listener that saves the block has done
    // so before the answer can leave.
    if (flashChanged)
        flashChanged();
    return ackAnswer(kAckOk);
}

// If several faults name the same exchange, the first one added wins. The pointer leads into
// m_stepFaults and holds until another fault is added.
const StepFault* Device::stepFault(int exchange) const
{
    for (const StepFault& fault : m_stepFaults) {
        if (fault.exchange == exchange)
            return &fault;
    }
    return nullptr;
}

bool Device::takeFault(Command command)
{
    const Fault& fault = m_faults[size_t(command)];
    const bool any = fault.ack || fault.badMagic || fault.badLength || fault.shortBytes >= 0 ||
                     fault.delayMs > 0 || fault.silent || fault.loseWrite || fault.stray;
    if (!any)
        return false;
    // The command's own values override the global ones. With skip 2 and times 1, the first two
    // exchanges pass, the third is faulted and later ones pass again. A times of -1 sets no limit.
    const int skip = fault.skip >= 0 ? fault.skip : m_faultSkip;
    const int times = fault.times >= -1 ? fault.times : m_faultTimes;
    if (m_seen[size_t(command)]++ < skip)
        return false;
    int& uses = m_faultUses[size_t(command)];
    if (times >= 0 && uses >= times)
        return false;
    ++uses;
    return true;
}

// The order matters where faults combine. An acknowledgement replaces the frame first, so a bad
// length then finds no data frame to change. The length is changed before the first byte, since
// its test needs the marker intact. Cutting comes later: an acknowledgement with shortBytes 1
// sends just 0x55.
Answer Device::applyFault(Command command, Answer answer)
{
    const Fault& fault = m_faults[size_t(command)];
    if (fault.ack)
        answer = ackAnswer(fault.ackValue);
    if (fault.badLength && answer.bytes.size() == kFrameSize && answer.bytes[0] == kDataMarker)
        putLe16(answer.bytes.data() + 6, fault.lengthValue);
    if (fault.badMagic && !answer.bytes.empty())
        answer.bytes[0] = fault.magicValue;
    if (fault.shortBytes >= 0 && size_t(fault.shortBytes) < answer.bytes.size())
        answer.bytes.resize(size_t(fault.shortBytes));
    // An empty answer is still returned, and the caller must take it as nothing to send.
    if (fault.silent)
        answer.bytes.clear();
    answer.delayMs = fault.delayMs;
    say(std::string("fault applied to the answer of ") + commandName(command));
    return answer;
}

} // namespace devicesim
