import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

// The permission guide beside the settings window: what to turn on there, or that it is done.
Pane {
    id: guide
    objectName: "guide"
    width: 404
    leftPadding: 22
    rightPadding: 22
    topPadding: 30
    bottomPadding: 20
    focus: true

    Keys.onEscapePressed: Host.closeGuide()
    Keys.onReturnPressed: Host.guideDefaultAction()

    // Dragging the background moves the panel (it has no title bar).
    MouseArea {
        anchors.fill: parent
        onPressed: guide.Window.window.startSystemMove()
    }

    ColumnLayout {
        width: parent.width
        spacing: 16

        ColumnLayout {
            spacing: 1
            Layout.fillWidth: true
            Label {
                objectName: "title"
                text: Host.guide.title
                textFormat: Text.PlainText
                font.bold: true
                font.pixelSize: 16
            }
            Label {
                objectName: "subtitle"
                text: Host.guide.subtitle
                textFormat: Text.PlainText
                font.pixelSize: 12
                opacity: 0.6
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }

        ColumnLayout {
            objectName: "steps"
            visible: !Host.guide.done
            spacing: 8
            Layout.fillWidth: true
            Repeater {
                model: Host.guide.steps
                delegate: RowLayout {
                    required property int index
                    required property string modelData
                    spacing: 8
                    Layout.fillWidth: true
                    Label {
                        text: parent.index + 1
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.bold: true
                    }
                    Label {
                        text: parent.modelData
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }
        }

        Label {
            objectName: "hint"
            visible: !Host.guide.done && Host.guide.hasHint
            text: Host.guide.hint
            textFormat: Text.PlainText
            font.pixelSize: 11
            opacity: 0.6
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        Button {
            objectName: "restart"
            visible: !Host.guide.done && Host.guide.showsRestart
            text: "Restart Kestrune Host"
            flat: true
            onClicked: Host.relaunch()
        }

        RowLayout {
            objectName: "doneRow"
            visible: Host.guide.done
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                objectName: "doneButton"
                text: Host.guide.doneButton
                highlighted: true
                onClicked: Host.guideDefaultAction()
            }
        }

        RowLayout {
            objectName: "footer"
            visible: !Host.guide.done
            Layout.fillWidth: true
            Button {
                objectName: "openSettings"
                text: "Open System Settings"
                onClicked: Host.openGuideSettings()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "close"
                text: "Close"
                onClicked: Host.closeGuide()
            }
        }
    }
}
