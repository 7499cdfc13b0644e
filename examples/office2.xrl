{
    "blacklist": [
        {
            "description": "No Bluetooth radios",
            "values": [
                "e0",
                "01",
                "01",
                "*",
                "*",
                "*",
                "*"
            ]
        }
    ],
    "channelCount": 8,
    "whitelist": [
        {
            "channels": [
                true,
                true,
                true,
                true,
                true,
                true,
                true,
                true
            ],
            "description": "Any USB device on every channel",
            "values": [
                "*",
                "*",
                "*",
                "*",
                "*",
                "*",
                "*"
            ]
        }
    ]
}
