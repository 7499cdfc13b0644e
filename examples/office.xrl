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
                false,
                false,
                false,
                false
            ],
            "description": "Any USB device on the desks (channels 1-4)",
            "values": [
                "*",
                "*",
                "*",
                "*",
                "*",
                "*",
                "*"
            ]
        },
        {
            "channels": [
                false,
                false,
                false,
                false,
                true,
                true,
                true,
                true
            ],
            "description": "USB flash drives on the lab benches (channels 5-8)",
            "values": [
                "08",
                "06",
                "50",
                "*",
                "*",
                "*",
                "*"
            ]
        }
    ]
}
