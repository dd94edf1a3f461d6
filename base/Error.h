// The root of every exception the engine, the cipher library and the program raise.
#pragma once

#include <exception>
#include <string>

namespace pandrel {

class EPandrelError : public std::exception {
public:
    explicit EPandrelError(std::string message) : FMessage(std::move(message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }

protected:
    std::string FMessage;
};

// Raised by the byte streams: a short read or write through ReadBuffer/WriteBuffer, or a file that cannot
// be opened or created. The texts are the ones the stream classes have always used.
class EStreamError : public EPandrelError {
public:
    using EPandrelError::EPandrelError;
};
class EReadError : public EStreamError {
public:
    EReadError() : EStreamError("Stream read error") {}
};
class EWriteError : public EStreamError {
public:
    EWriteError() : EStreamError("Stream write error") {}
};
class EFOpenError : public EStreamError {
public:
    EFOpenError(const std::string& fileName, const std::string& reason);
    int ErrNo = 0;
};
class EFCreateError : public EStreamError {
public:
    EFCreateError(const std::string& fileName, const std::string& reason);
    int ErrNo = 0;
};

}  // namespace pandrel
