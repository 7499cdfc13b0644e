{
    "blacklist": [
        {
            "description": "",
            "values": [
                "08",
                "*",
                "*",
                "*",
                "*",
                "*",
                "AB12"
            ]
        }
    ],
    "channelCount": 4,
    "whitelist": [
        {
            "channels": [
                true,
                false,
                false,
                true
            ],
            "description": "mouse",
            "values": [
                "03",
                "*",
                "*",
                "046D",
                "*",
                "*",
                "*"
            ]
        }
    ]
}
