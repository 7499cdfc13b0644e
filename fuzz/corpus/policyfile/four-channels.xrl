{
    "blacklist": [
        {
            "description": "no mass storage",
            "values": [
                "08",
                "*",
                "*",
                "*",
                "*",
                "*",
                "*"
            ]
        }
    ],
    "channelCount": 4,
    "whitelist": [
        {
            "channels": [
                true,
                false,
                true,
                false
            ],
            "description": "office keyboard",
            "values": [
                "03",
                "01",
                "01",
                "046d",
                "c31c",
                "*",
                "*"
            ]
        },
        {
            "channels": [
                false,
                false,
                false,
                true
            ],
            "description": "",
            "values": [
                "*",
                "*",
                "*",
                "0951",
                "1666",
                "0110",
                "ABC123"
            ]
        }
    ]
}
