#pragma once

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QRadioButton;
class QVBoxLayout;

namespace th {

/// A titled group of radio buttons with an item index, where "nothing
/// selected" is a state of its own (-1).
class RadioGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit RadioGroup(const QString& title, const QStringList& items = {},
                        QWidget* parent = nullptr);

    void setItems(const QStringList& items);
    [[nodiscard]] QStringList items() const;
    [[nodiscard]] int itemIndex() const;
    /// -1 clears the selection.
    void setItemIndex(int index);
    [[nodiscard]] QRadioButton* button(int index) const;

signals:
    /// The user clicked an item.
    void itemClicked(int index);

private:
    QButtonGroup* group_;
    QVBoxLayout* layout_;
};

} // namespace th
