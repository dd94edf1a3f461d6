// The named owner object that engine components and their errors refer to (a component's Name is what an
// error message puts in front of its text).
#pragma once

#include <string>

namespace pandrel {

class TComponent {
public:
    TComponent() = default;
    virtual ~TComponent() = default;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    const std::string& Name() const { return FName; }
    void SetName(std::string name) { FName = std::move(name); }

private:
    std::string FName;
};

}  // namespace pandrel
